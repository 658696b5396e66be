// Identifiers shared by the resource script and the code; the numbers are part of the
// program's outside face (tests drive the wizard by them), so none of them may move.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_PATCHSETUP_DIALOG 102
#define IDD_PLAN_REPORT 103
#define IDR_MAINFRAME 128
#define IDB_BANNER 129
// The banner drawn at 1.5 and 2 times its size, for scaled displays.
#define IDB_BANNER_150 130
#define IDB_BANNER_200 131

#define IDC_WELCOME 1000
#define IDC_LICENSE_LABEL 1001
#define IDC_AGREEMENT 1002
#define IDC_QUESTION 1003
#define IDC_BACK 1004
#define IDC_YES 1005
#define IDC_INSTALL 1006
#define IDC_CLOSE 1007
#define IDC_STATUS_LABEL 1008
#define IDC_NO_CANCEL 1009
#define IDC_STATUS 1010
#define IDC_PLAN_REPORT 1011

// The system-menu entry that opens the About box. Windows keeps the low four bits of a
// system command for itself, so every id from 16 to 31 means this entry.
#define IDM_ABOUTBOX 0x0010

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
