#!/usr/bin/env bash
# Makes the kernel guest in DIR: Debian's kernel (the version linux-image-amd64 depends on in the
# package index, its .deb fetched once and kept in DIR), and an initramfs of busybox-static and the
# few modules the guest needs to reach the host's root over 9p and to carry HID through /dev/uhid.
#
#   scripts/kernel/build-guest.sh DIR
set -euo pipefail
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
cd "$dir"

# Loaded in this order by the initramfs: the .deb has no modules.dep, so each module's own
# dependencies come before it.
MODULES=(virtio_ring virtio virtio_pci_modern_dev virtio_pci_legacy_dev virtio_pci
         9pnet 9pnet_virtio netfs fscache 9p hid hid-generic uhid)

package=$(apt-cache depends linux-image-amd64 | sed -nE 's/^ +Depends: (linux-image-[0-9].*)$/\1/p' |
          head -n 1)
[ -n "$package" ] || { echo "build-guest: linux-image-amd64 depends on no kernel image" >&2; exit 1; }
deb=$(ls "$package"_*.deb 2>/dev/null | head -n 1 || true)
if [ -z "$deb" ]; then
    echo "== fetching $package"
    apt-get download "$package" >/dev/null 2>&1 || apt-get download "$package"
    deb=$(ls "$package"_*.deb | head -n 1)
fi

stamp="$deb $(sha256sum "$here/init" | cut -d' ' -f1) $(readlink -f /bin/busybox)"
if [ -f vmlinuz ] && [ -f initramfs.cpio ] && [ "$(cat guest.stamp 2>/dev/null)" = "$stamp" ]; then
    exit 0
fi
echo "== making the guest from $deb"
rm -rf unpacked root
dpkg-deb -x "$deb" unpacked
cp unpacked/boot/vmlinuz-* vmlinuz
mkdir -p root/bin root/lib/modules root/dev root/proc root/sys root/newroot
cp /bin/busybox root/bin/busybox
for module in "${MODULES[@]}"; do
    found=$(find unpacked/lib/modules -name "$module.ko" -o -name "$module.ko.xz" |
            head -n 1)
    [ -n "$found" ] || { echo "build-guest: $module is not in $deb" >&2; exit 1; }
    case $found in
    *.xz) xz -dc "$found" >"root/lib/modules/$module.ko" ;;
    *) cp "$found" "root/lib/modules/$module.ko" ;;
    esac
done
printf '%s\n' "${MODULES[@]}" >root/lib/modules/order
cp "$here/init" root/init
chmod 0755 root/init
(cd root && find . | /bin/busybox cpio -o -H newc >../initramfs.cpio 2>/dev/null)
rm -rf unpacked root
echo "$stamp" >guest.stamp
