// Resource numbers of the Windows program: dialog templates, controls, icon and window messages.
// The numbers are the program's own and are what tests find the controls by.
#pragma once

// Dialog templates.
#define IDD_ABOUTBOX 100
#define IDD_KELTRA_DIALOG 102
#define IDD_ENUMDEVSTATE 132
#define IDD_LOGIN 134
#define IDD_ENROLL 142
#define IDD_SETPWD 144
#define IDD_PROGRESS 154
#define IDD_LICENSE 163
#define IDD_FPMGTTEST 164

// The window icon.
#define IDR_MAINFRAME 128

// Main window.
#define IDC_BUTTON_FINGERPRINT 1000
#define IDC_BUTTON_DISK 1004
#define IDC_BUTTON_CLOSE_MAIN 1009
#define IDC_BUTTON_PASSWORD 1020
#define IDC_STATIC_STATUS 1029

// Search window.
#define IDC_STATIC_ENUMSTATE 1001

// Shared by the pages.
#define IDC_EDIT_PASSWORD 1002
#define IDC_BUTTON_CONFIRM 1003
#define IDC_BUTTON_BACK 1004
#define IDC_BUTTON_CLOSE 1009
#define IDC_STATIC_TITLE 1034
#define IDC_STATIC_TITLE_LOGIN 1035
#define IDC_STATIC_TITLE_SETPWD 1037
#define IDC_BUTTON_NEXT 1073
#define IDC_STATIC_DRIVE 1075
#define IDC_STATIC_VERSION 1098

// Login page.
#define IDC_STATIC_FORGET_PWD 1063
#define IDC_STATIC_PROMPT 1079
#define IDC_BUTTON_LOGIN_CLOSE 1080

// Password page.
#define IDC_EDIT_OLD_PWD 1021
#define IDC_EDIT_NEW_PWD 1022
#define IDC_EDIT_CONFIRM_PWD 1023
#define IDC_STATIC_OLD_PWD 1064
#define IDC_STATIC_NEW_PWD 1065
#define IDC_STATIC_CONFIRM_PWD 1066
#define IDC_STATIC_EXPLANATION 1076
#define IDC_BUTTON_SETPWD_CLOSE 1078

// Progress window.
#define IDC_PROGRESS_BAR 1062

// Agreement page.
#define IDC_LIST_AGREEMENT 1072
#define IDC_CHECK_ACCEPT 1074
#define IDC_STATIC_ACCEPT 1095
#define IDC_COMBO_LANGUAGE 1097

// Fingerprint page.
#define IDC_BUTTON_FP_DELETE 1080
#define IDC_BUTTON_FP_CLOSE 1081
#define IDC_BUTTON_FP_ADD 1082
#define IDC_BUTTON_FP_EDIT 1083
#define IDC_BUTTON_FP_PWD_LINK 1084
#define IDC_STATIC_FP_DRIVE 1085
#define IDC_STATIC_FP_NAME1 1086  // to 1093, slots 1-8
#define IDC_BUTTON_FP_CHANGE_PWD 1096

// Enrollment page.
#define IDC_BUTTON_ENROLL 1017
#define IDC_STATIC_PERCENT 1018
#define IDC_STATIC_ENROLL_CAPTION 1035
#define IDC_STATIC_INSTRUCTION 1087
#define IDC_EDIT_NAME 1088
#define IDC_STATIC_NAME 1089
#define IDC_BUTTON_ENROLL_CLOSE 1091
#define IDC_STATIC_ENROLL_DRIVE 1092

// Window messages: the enrollment worker's report (status, value) and the progress window's
// position (0x8000 + 0x197).
#define WM_ENROLL_PROGRESS 33174
#define WM_PROGRESS_POSITION 33175
