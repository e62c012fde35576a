// The resources the window's code loads from the program's module: the two dialog templates, the
// About item's text and the icon (the resource script takes the same numbers from resource.h).
#pragma once

namespace brenvo::ui::win32 {

inline constexpr int IDD_ABOUTBOX_TEMPLATE = 100;
inline constexpr int IDS_ABOUTBOX_STRING = 101;
inline constexpr int IDD_LOADER_DIALOG_TEMPLATE = 102;
inline constexpr int IDR_MAINFRAME_ICON = 141;

}  // namespace brenvo::ui::win32
