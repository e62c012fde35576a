# brenvo-image from the command line: a good HEX builds into a good image; a malformed one is
# refused with its line number, its own exit code, and no image written; a damaged image fails
# info with the check that failed. Exit codes: 1 bad image (info), 2 usage, 3 unreadable input,
# 4 the wrong kind of input, 5 no image built, 6 output not written.
set(work ${BUILD_DIR}/image-tool-check)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
set(failures "")

# expect(NAME ARGS... EXIT code [OUT regex] [ERR regex] [NO_FILE path]): runs the tool and checks
# its exit code, what it printed, and that it left no file at NO_FILE.
function(expect name)
  cmake_parse_arguments(E "" "EXIT;OUT;ERR;NO_FILE" "ARGS" ${ARGN})
  execute_process(COMMAND ${EMULATOR} ${TOOL} ${E_ARGS} RESULT_VARIABLE result OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  set(wrong "")
  if(NOT "${result}" STREQUAL "${E_EXIT}")
    string(APPEND wrong " exit ${result}, not ${E_EXIT};")
  endif()
  if(DEFINED E_OUT AND NOT out MATCHES "${E_OUT}")
    string(APPEND wrong " stdout does not match '${E_OUT}';")
  endif()
  if(DEFINED E_ERR AND NOT err MATCHES "${E_ERR}")
    string(APPEND wrong " stderr does not match '${E_ERR}';")
  endif()
  if(DEFINED E_NO_FILE AND EXISTS "${E_NO_FILE}")
    string(APPEND wrong " ${E_NO_FILE} was written;")
  endif()
  if(wrong)
    set(failures "${failures}\n${name}:${wrong}\n  stdout: ${out}\n  stderr: ${err}" PARENT_SCOPE)
  endif()
endfunction()

expect(build_the_sample ARGS build ${SAMPLE_HEX} -o ${work}/good.bin --merge EXIT 0)
expect(info_on_a_good_image ARGS info ${work}/good.bin EXIT 0
       OUT "flash allowed: [^\n]*\nimage is good\n$")

# A header that counts 3 records where the file holds more: still good (the loader programs them
# all), with a warning line saying so.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy ${work}/good.bin ${work}/miscounted.bin)
execute_process(COMMAND sh -c "printf '\\003\\000\\000\\000' | dd of='${work}/miscounted.bin' bs=1 seek=4 conv=notrunc 2>/dev/null"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not change the image's record count")
endif()
expect(info_on_a_miscounted_image ARGS info ${work}/miscounted.bin EXIT 0
       OUT "record count:    3 in the header, [0-9]+ checked\n.*\nWarning: the image's header counts 3 records, the file holds [0-9]+; all [0-9]+ are programmed\nimage is good\n$")

file(WRITE ${work}/bad.hex ":020000041D00DD\n:0440000001020304B3\n:00000001FF\n")
expect(bad_checksum ARGS build ${work}/bad.hex -o ${work}/bad.bin EXIT 5
       ERR "^brenvo-image: [^\n]*/bad.hex: line 2: bad checksum\n$" NO_FILE ${work}/bad.bin)

execute_process(COMMAND ${CMAKE_COMMAND} -E copy ${work}/good.bin ${work}/cut.bin)
execute_process(COMMAND truncate -s -3 ${work}/cut.bin RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "could not cut the image short")
endif()
expect(info_on_a_cut_image ARGS info ${work}/cut.bin EXIT 1
       OUT "image is BAD: record [0-9]+ \\(file offset [0-9]+\\) is cut short")
file(WRITE ${work}/four.bin "CKZ ")
expect(info_on_four_bytes ARGS info ${work}/four.bin EXIT 1
       OUT "image is BAD: the header is cut short: the file has 4 of its 32 bytes")
expect(info_on_a_hex_file ARGS info ${SAMPLE_HEX} EXIT 4 ERR "an Intel HEX file, not a built image.*build")
expect(build_from_a_built_image ARGS build ${work}/good.bin -o ${work}/again.bin EXIT 4
       ERR "already a built firmware image" NO_FILE ${work}/again.bin)
# Data where the device has no application flash: its kernel-segment address.
file(WRITE ${work}/kseg.hex ":020000049D005D\n:0440000001020304B2\n:00000001FF\n")
expect(data_outside_the_flash ARGS build ${work}/kseg.hex -o ${work}/kseg.bin EXIT 5
       ERR "0x9D004000..0x9D004003, outside the device's application flash 0x1D004000..0x1D07FFFF"
       NO_FILE ${work}/kseg.bin)
# FIFOs and file names with line feeds are POSIX things; a Windows file system has neither.
if(NOT EMULATOR)
  # Only a regular file is replaced: not a FIFO (nor, as root, a device node such as /dev/full).
  execute_process(COMMAND mkfifo ${work}/fifo.bin)
  expect(output_is_a_fifo ARGS build ${SAMPLE_HEX} -o ${work}/fifo.bin EXIT 6
         ERR "is not a regular file")
  execute_process(COMMAND test -p ${work}/fifo.bin RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    string(APPEND failures "\noutput_is_a_fifo: the FIFO was replaced")
  endif()
  # A file name that holds line feeds is shown escaped: it cannot fake a line of its own.
  set(odd "${work}/x\nVerification successfull\n.hex")
  file(WRITE "${odd}" ":0440000001020304B3\n:00000001FF\n")
  expect(control_characters_in_a_name ARGS build "${odd}" -o ${work}/odd.bin EXIT 5
         ERR "^brenvo-image: [^\n]*x\\\\nVerification successfull\\\\n\\.hex: line 1: bad checksum\n$")
else()
  # Windows' null device, which looks like no file at all, is not replaced by a file either.
  expect(output_is_the_null_device ARGS build ${SAMPLE_HEX} -o NUL EXIT 6 ERR "is not a regular file")
endif()

# A name outside any one code page: on Windows it arrives whole only through the wide command line.
set(named "${work}/Прошивка-é")
file(COPY_FILE ${SAMPLE_HEX} "${named}.hex")
expect(name_outside_a_code_page ARGS build "${named}.hex" -o "${named}.bin" EXIT 0
       OUT "Прошивка-é\\.bin: [0-9]+ records")
expect(name_outside_a_code_page_info ARGS info "${named}.bin" EXIT 0 OUT "image is good")

expect(help ARGS --help EXIT 0 OUT "usage: brenvo-image build")
expect(version ARGS --version EXIT 0 OUT "^brenvo-image [0-9]+\\.[0-9]+\\.[0-9]+\n$")
expect(no_arguments EXIT 2 ERR "usage:")

expect(missing_input ARGS build ${work}/missing.hex -o ${work}/missing.bin EXIT 3
       ERR "missing.hex: cannot open it: No such file or directory")
expect(build_a_directory ARGS build ${work} -o ${work}/dir.bin EXIT 3 ERR "is a directory"
       NO_FILE ${work}/dir.bin)
expect(info_on_a_directory ARGS info ${work} EXIT 3 ERR "is a directory")
expect(info_on_an_endless_device ARGS info /dev/zero EXIT 3 ERR "character device")

# The output may not name the input, by its own name or through a link.
file(COPY_FILE ${SAMPLE_HEX} ${work}/same.hex)
file(CREATE_LINK ${work}/same.hex ${work}/symbolic.hex SYMBOLIC)
file(CREATE_LINK ${work}/same.hex ${work}/hard.hex)
foreach(output same.hex symbolic.hex hard.hex)
  expect(output_is_input_${output} ARGS build ${work}/same.hex -o ${work}/${output} EXIT 2
         ERR "is the input")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SAMPLE_HEX} ${work}/same.hex
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  string(APPEND failures "\noutput_is_input: the HEX file was changed")
endif()

# The longest name a directory takes: the image is written under a temporary name of its own.
file(MAKE_DIRECTORY ${work}/long)
string(REPEAT "n" 251 long_name)
expect(longest_output_name ARGS build ${SAMPLE_HEX} -o ${work}/long/${long_name}.bin EXIT 0)
file(GLOB left_over ${work}/long/*)
if(NOT left_over STREQUAL "${work}/long/${long_name}.bin")
  string(APPEND failures "\nlongest_output_name: the directory holds ${left_over}")
endif()

expect(empty_region ARGS build ${SAMPLE_HEX} -o ${work}/region.bin --region 0x1D004000:0 EXIT 2
       ERR "empty" NO_FILE ${work}/region.bin)
expect(region_beside_the_data ARGS build ${SAMPLE_HEX} -o ${work}/region.bin
       --region 0x1D000000:0x100 EXIT 5 ERR "does not cover" NO_FILE ${work}/region.bin)

file(WRITE ${work}/empty.hex ":020000041D00DD\n:00000001FF\n")
expect(no_data ARGS build ${work}/empty.hex -o ${work}/empty.bin EXIT 5 ERR "no data"
       NO_FILE ${work}/empty.bin)

# As srec_cat -obs=255 writes: 255 bytes of 0xFF in one record.
string(REPEAT "FF" 255 data)
file(WRITE ${work}/long-records.hex ":020000041D00DD\n:FF400000${data}C0\n:00000001FF\n")
expect(record_of_255_bytes ARGS build ${work}/long-records.hex -o ${work}/long-records.bin EXIT 0)
expect(record_of_255_bytes_info ARGS info ${work}/long-records.bin EXIT 0 OUT "image is good")

# Data at 0 and at 16 MiB: the default region spans both, which deserves a warning; and no
# device's flash holds either.
file(WRITE ${work}/far.hex ":0100000000FF\n:020000040100F9\n:0100000000FF\n:00000001FF\n")
expect(far_apart_data ARGS build ${work}/far.hex -o ${work}/far.bin EXIT 5
       ERR "warning: .*16\\.0 MiB.*--region.*outside the device's application flash"
       NO_FILE ${work}/far.bin)

if(failures)
  message(FATAL_ERROR "brenvo-image:${failures}")
endif()
file(REMOVE_RECURSE ${work})
