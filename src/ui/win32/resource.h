// Resource ids of brenvo-loader.exe, for its resource script. The window's code takes the same
// numbers from Win32Resources.h (dialogs, string, icon) and LoaderView.h (controls); the window
// test checks that the two agree on every control.
#pragma once

#define IDC_STATIC (-1)

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_LOADER_DIALOG 102
#define IDR_MAINFRAME 141

#define IDC_LOAD_FILE 1000
#define IDC_PROGRAM 1001
#define IDC_VERIFY 1002
#define IDC_ERASE 1003
#define IDC_RUN_APP 1004
#define IDC_PROGRESS 1005
#define IDC_LOG 1006
#define IDC_ERASE_PROGRAM_VERIFY 1016
#define IDC_FIRMWARE_VERSION 1017
