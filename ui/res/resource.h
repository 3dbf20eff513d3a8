#pragma once
// Resource numbers of VostrelUI. The numbers are part of the program's
// contract (a second instance posts ID_TRAY_SHOW, dialog 102 names the main
// window class), so they never change.

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#define IDM_ABOUTBOX 0x0010
#define IDS_ABOUTBOX 101
#define IDD_VOSTRELUI_DIALOG 102
#define IDS_TRAY_TOOLTIP 104
#define IDR_MAINFRAME 128
#define IDR_MAIN_ACCELERATORS 160
#define IDD_SEARCH 161

// Strings of the main tab strip.
#define IDS_TAB_HOME 5001
#define IDS_TAB_AUTORUNS 5002
#define IDS_TAB_QUARANTINE 5003
#define IDS_TAB_EVENTS 5004
// The start-up state while the logging service has not finished its first scan.
#define IDS_WAITING_FOR_LOGGER 5010
#define IDS_TRAY_WAITING_FOR_LOGGER 5011

// Controls of the main window.
#define IDC_AUTORUN_LIST 1000
#define IDC_MAIN_TABS 1019
#define IDC_CATEGORY_TABS 1043
#define IDC_STARTUP_STATE 1101

// Controls of the search dialog.
#define IDC_SEARCH_TEXT 1033
#define IDC_SEARCH_FIND_NEXT 1034
#define IDC_SEARCH_ENTRY_NAME 1035
#define IDC_SEARCH_COMMAND_LINE 1036
#define IDC_SEARCH_CHANGED_BY 1037
#define IDC_SEARCH_MATCH_CASE 1038
#define IDC_SEARCH_COMPANY 1039
#define IDC_SEARCH_SCOPE 1045

// Commands.
#define ID_TRAY_SHOW 32772
#define ID_TRAY_EXIT 32773
#define ID_EDIT_FIND 32830
#define ID_EDIT_FIND_NEXT 32831
#define ID_FILE_SAVE_SNAPSHOT 32834
#define ID_FILE_UPLOAD_SNAPSHOT 32835
