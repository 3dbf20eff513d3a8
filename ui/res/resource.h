#pragma once
// Resource numbers of VostrelUI. The numbers are part of the program's
// contract (a second instance posts ID_TRAY_SHOW, dialog 102 names the main
// window class), so they never change.

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#define IDM_ABOUTBOX 0x0010
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_VOSTRELUI_DIALOG 102
#define IDS_TRAY_TOOLTIP 104
#define IDR_MAINFRAME 128
#define IDR_MAIN_ACCELERATORS 160
// The menu bar; its "テシック" pop-up is also the context menu.
#define IDR_MAIN_MENU 160
#define IDD_SEARCH 161
// The tray icon's menu: one pop-up, "参照" and "終了".
#define IDR_TRAY_MENU 133
#define IDD_RESTART_ALERT 292

// The About box: the product's web site and the support address
// (deployment values), and their links.
#define IDS_SITE_ADDRESS 149
#define IDS_SUPPORT_MAIL 155
#define IDC_ABOUT_SITE 1028
#define IDC_ABOUT_MAIL 1029

// The search: what a search that finds nothing says, and its two scopes.
#define IDS_SEARCH_NOTHING_FOUND 169
#define IDS_SEARCH_CURRENT_TAB 329
#define IDS_SEARCH_ALL_TABS 330

// The restart prompt.
#define IDS_RESTART_RECOMMENDED 331
#define IDC_RESTART_NOW 1119
#define IDC_RESTART_LATER 1120
#define IDC_RESTART_PROGRESS 1121
#define IDC_RESTART_TIME 1122
#define IDC_RESTART_MESSAGE 1123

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

// Controls of the frame: the location edit in the status bar, its progress
// bar and the status bar itself.
#define IDC_LOCATION_EDIT 114
#define IDC_STATUS_PROGRESS 219
#define IDC_STATUS_BAR 59393
#define IDC_TOOLBAR_MAIN 59419
#define IDC_TOOLBAR_AUTORUNS 59420
#define IDC_TOOLBAR_SWITCHES 59421

// Panes of the status bar, left to right.
#define ID_PANE_LOCATION_ICON 107
#define ID_PANE_LOCATION 106
#define ID_PANE_PROGRESS_STATUS 218
#define ID_PANE_PROGRESS 219
#define ID_PANE_CONSOLE 129
#define ID_PANE_LOGGER_SERVICE 104
#define ID_PANE_TESSIK_SERVICE 105

// Commands. A tool-bar button's text is the string of its command's number.
#define ID_DISPLAY_SAFE 2000
#define ID_DISPLAY_SUSPICIOUS 2001
#define ID_DISPLAY_MALICIOUS 2002
#define ID_DISPLAY_UNDETERMINED 2003
#define ID_TRAY_SHOW 32772
#define ID_TRAY_EXIT 32773
#define ID_VIEW_OTHER_CONTROL_SETS 32777
#define ID_HELP_ABOUT 32778
#define ID_HELP_HELP 32779
#define ID_TESSIK_UNDO_QUARANTINE 32782
#define ID_TESSIK_DELETE 32783
#define ID_TESSIK_QUARANTINE 32784
#define ID_TESSIK_RESTORE_DEFAULT 32785
#define ID_TESSIK_OPTIONS 32792
#define ID_EDIT_FIND 32830
#define ID_EDIT_FIND_NEXT 32831
#define ID_FILE_SAVE_SNAPSHOT 32834
#define ID_FILE_UPLOAD_SNAPSHOT 32835
#define ID_FILE_EXIT 32836
#define ID_VIEW_LOCK_SORT_BY_TYPE 32839
#define ID_HELP_CHECK_UPDATES 32840
#define ID_TRAY_OPEN 32844
#define ID_TESSIK_JUMP 32846

// Icons of the main tab strip (image 0 is the program's small icon).
#define IDI_PAGE_AUTORUNS 401        // [1]
#define IDI_PAGE_EVENTS 402          // [2]
#define IDI_PAGE_QUARANTINE 403      // [3]
// Icons of the tool bars.
#define IDI_TOOL_SAVE_SNAPSHOT 410
#define IDI_TOOL_UPLOAD_SNAPSHOT 411
#define IDI_TOOL_FIND 412
#define IDI_TOOL_FIND_NEXT 413
#define IDI_TOOL_OPTIONS 414
#define IDI_TOOL_HELP 415
#define IDI_TOOL_JUMP 416
#define IDI_TOOL_QUARANTINE 417
#define IDI_TOOL_RESTORE_DEFAULT 418
#define IDI_TOOL_UNDO_QUARANTINE 419
#define IDI_TOOL_DELETE 420
// Icons of the status bar (image index in brackets).
#define IDI_SERVICE_NOT_INSTALLED 430  // [0]
#define IDI_SERVICE_RUNNING 431        // [1]
#define IDI_SERVICE_OTHER 432          // [2]
#define IDI_LOCATION 433               // [3]
#define IDI_UPLOADING_1 434            // [4]
#define IDI_UPLOADING_2 435            // [5]
#define IDI_DOWNLOADING_1 436          // [6]
#define IDI_DOWNLOADING_2 437          // [7]
#define IDI_SURVEY_DONE 438            // [8]
#define IDI_SURVEY_UNREACHABLE 439     // [9]
#define IDI_GENERATING_1 440           // [10]
#define IDI_GENERATING_2 441           // [11]
#define IDI_PROGRESS_IDLE 442          // [12]
#define IDI_EVALUATING_1 443           // [13]
#define IDI_EVALUATING_2 444           // [14]
#define IDI_EVALUATING_3 445           // [15]
#define IDI_CONSOLE_LINK 446           // [16]

// Strings of the status bar.
#define IDS_SERVICE_OFF 151
#define IDS_SERVICE_RUNNING 152
#define IDS_SERVICE_DISABLED 153
#define IDS_PROGRESS_UNREACHABLE 220
#define IDS_PROGRESS_DONE 221
#define IDS_PROGRESS_UPLOADING 222
#define IDS_PROGRESS_DOWNLOADING 223
#define IDS_PROGRESS_GENERATING 224
#define IDS_PROGRESS_EVALUATING 227
#define IDS_CONSOLE_LINKED 243
#define IDS_CONSOLE_NOT_LINKED 244

// Icons of the autorun list (image index in the list's image list in brackets).
#define IDI_STATUS_NONE 147          // [0] no status
#define IDI_STATUS_1 145             // [1]
#define IDI_SIGNATURE_VALID 139      // [2]
#define IDI_SIGNATURE_INVALID 140    // [3]
#define IDI_STATUS_4 146             // [4]
#define IDI_FILE_MISSING 152         // [5]
#define IDI_STATUS_6 167             // [6]
#define IDI_RATING_SAFE 163          // [7]
#define IDI_RATING_UNDETERMINED 164  // [8]
#define IDI_RATING_SUSPICIOUS 253    // [9]
#define IDI_RATING_MALICIOUS 165     // [10]
#define IDI_RATING_HEADER 173        // [11]
#define IDI_STATUS_12 174            // [12]
#define IDI_DOWNLOADED 231           // [13]
// Icons of the category tabs (image index in brackets).
#define IDI_TAB_SERVICES 168         // [0]
#define IDI_TAB_PROVIDERS 180        // [1]
#define IDI_TAB_STARTUP_FILES 172    // [2]
#define IDI_TAB_ALL 171              // [3]
#define IDI_TAB_DRIVERS 179          // [4]
#define IDI_TAB_EXPLORER 177         // [5]
#define IDI_TAB_INTERNET 178         // [6]
#define IDI_TAB_WINLOGON 181         // [7]
#define IDI_TAB_GENERAL 257          // [8]
#define IDI_TAB_SCHEDULER 295        // [9]

// Strings of the autorun list and the load-point labels.
#define IDS_COLUMN_TYPE 106
#define IDS_COLUMN_ENTRY_NAME 107
#define IDS_COLUMN_COMMAND_LINE 108
#define IDS_COLUMN_LAST_CHANGE 109
#define IDS_COLUMN_CHANGED_BY 110
#define IDS_SCOPE_ALL_USERS 118
#define IDS_LINK_PREFIX 131
#define IDS_SNAPSHOT_CHANGE 133
#define IDS_SNAPSHOT_TITLE 105
#define IDS_SNAPSHOT_OS 111
#define IDS_SNAPSHOT_TIME 112
#define IDS_SNAPSHOT_WINDOWS_FOLDER 113
#define IDS_SNAPSHOT_SYSTEM_FOLDER 114
#define IDS_SNAPSHOT_CACHE_FOLDER 115
#define IDS_SNAPSHOT_CHANGED 116
#define IDS_SNAPSHOT_UNCHANGED 117
#define IDS_SNAPSHOT_BROWSER 132
#define IDS_PROCESS_FILE_NOT_FOUND 134
#define IDS_SNAPSHOT_FILTER 135
// 169 is the search's text.
#define IDS_TARGET_SIGNATURE_VALID 5110
#define IDS_TARGET_SIGNATURE_INVALID 170
#define IDS_TARGET_FILE_MISSING 171
#define IDS_PROCESS_SIGNATURE_VALID 172
#define IDS_PROCESS_SIGNATURE_INVALID 173
#define IDS_COLUMN_RATING_TOOLTIP 180
#define IDS_CATEGORY_GENERAL 188
#define IDS_CATEGORY_SERVICES 189
#define IDS_CATEGORY_PROVIDERS 190
#define IDS_CATEGORY_DRIVERS 191
#define IDS_CATEGORY_STARTUP_FILES 192
#define IDS_CATEGORY_ALL 193
#define IDS_CATEGORY_EXPLORER 213
#define IDS_CATEGORY_INTERNET_EXPLORER 214
#define IDS_CATEGORY_WINLOGON 215
#define IDS_COLUMN_COMPANY 219
#define IDS_LINK_WORD 261
#define IDS_CATEGORY_SCHEDULER 337

// The quarantine tab: its page, its list and its texts.
#define IDD_QUARANTINE 245
#define IDC_QUARANTINE_LIST 120
#define IDS_QUARANTINE_COLUMN_TIME 5401
#define IDS_QUARANTINE_COLUMN_REASON 5402
// Reasons 1 to 5 at 5402 + reason.
#define IDS_QUARANTINE_REASON_SUSPICIOUS 5403
#define IDS_QUARANTINE_REASON_MALICIOUS 5404
#define IDS_QUARANTINE_REASON_USER 5405
#define IDS_QUARANTINE_REASON_CONSOLE 5406
#define IDS_QUARANTINE_REASON_PROFILE 5407

// The process information window and its pages.
#define IDD_PROCESS_INFO 137
#define IDD_PROCESS_VIEW 131
#define IDD_SIGNATURE_VIEW 138
#define IDD_DOWNLOAD_VIEW 233
#define IDI_PROCESS_FILE 141         // the file page's icon until the file's own is known
#define IDI_LOOKUP 162               // the file-report button
#define IDC_PROCESS_TABS 1019
#define IDC_PROCESS_VERSION_KEYS 1003
#define IDC_PROCESS_FILE_NAME 1004
#define IDC_PROCESS_SIZE 1006
#define IDC_PROCESS_CREATED 1007
#define IDC_PROCESS_MODIFIED 1008
#define IDC_PROCESS_ACCESSED 1009
#define IDC_PROCESS_VERSION_VALUE 1010
#define IDC_PROCESS_COPYRIGHT 1013
#define IDC_PROCESS_DESCRIPTION 1014
#define IDC_PROCESS_FILE_VERSION 1015
#define IDC_PROCESS_LOCATION 1016
#define IDC_PROCESS_LOOKUP 1030
#define IDC_PROCESS_ICON 1040
#define IDC_SIGNER_NAME 1020
#define IDC_SIGNER_EMAIL 1021
#define IDC_SIGNED_TIME 1022
#define IDC_COUNTER_SIGNERS 1023
#define IDC_SIGNATURE_ICON 1024
#define IDC_SIGNATURE_VERDICT 1025
#define IDC_SIGNATURE_TITLE 1026
#define IDC_DOWNLOAD_ICON 1066
#define IDC_DOWNLOAD_TITLE 1067
#define IDC_DOWNLOAD_SOURCE_LABEL 1068
#define IDC_DOWNLOAD_TIME_LABEL 1070
#define IDC_DOWNLOAD_TIME 1071
#define IDC_DOWNLOAD_USER_LABEL 1072
#define IDC_DOWNLOAD_USER 1073
#define IDC_DOWNLOAD_SOURCE 1074
#define IDS_SIGNATURE_VALID 143
#define IDS_SIGNATURE_INVALID 144
#define IDS_SIGNER_NO_EMAIL 145
#define IDS_COLUMN_SIGNER_NAME 146
#define IDS_COLUMN_SIGNER_EMAIL 147
#define IDS_COLUMN_TIMESTAMP 148
// Texts of the window with no number of their own.
#define IDS_TAB_FILE 5301
#define IDS_TAB_SIGNATURE 5302
#define IDS_TAB_DOWNLOAD 5303
#define IDS_LOOKUP_PROCESS_FILE 5304
#define IDS_LOOKUP_FILE 5305
#define IDS_VERSION_KEY_FIRST 5310   // the seven version keys, 5310 to 5316

// The update check: the offer dialog and the check's messages.
#define IDD_UPDATE_SOFTWARE 176
#define IDC_UPDATE_LINK 1048
#define IDC_UPDATE_TEXT 1107
#define IDC_UPDATE_NOW 1108
#define IDC_UPDATE_LATER 1109
#define IDS_UP_TO_DATE 196
#define IDS_UPDATE_AVAILABLE 242
#define IDS_UPDATE_BAD_ANSWER 258
#define IDS_UPDATE_CAPTION 259
#define IDS_UPDATE_UNREACHABLE 260

// The report upload dialog.
#define IDD_RAPSEL 229
#define IDI_RAPSEL 248
#define IDC_RAPSEL_REPORT 1032
#define IDC_RAPSEL_COPY 1056
#define IDC_RAPSEL_UPLOAD 1058
#define IDC_RAPSEL_PROGRESS 1063
#define IDC_RAPSEL_STATUS 1064
#define IDS_RAPSEL_UPLOAD_NEW 225
#define IDS_RAPSEL_GENERATING 310
#define IDS_RAPSEL_GENERATED 311
#define IDS_RAPSEL_UPLOADING 312
#define IDS_RAPSEL_COLUMN_URL 313
#define IDS_RAPSEL_COLUMN_EXPIRY 314
// The network library's states 1001 to 1004, in order.
#define IDS_RAPSEL_STATE_STARTING 315
#define IDS_RAPSEL_STATE_CONNECTING 316
#define IDS_RAPSEL_STATE_SENDING 317
#define IDS_RAPSEL_STATE_RECEIVING 318
#define IDS_RAPSEL_UPLOAD_FAILED 319
// Entry commands through the control panel: the delete question, then the
// messages of a failed start and of the control panel's exit codes 1 to 3.
#define IDS_DELETE_QUESTION 168
#define IDS_CONTROL_LIBRARY_FAILED 376
#define IDS_CONTROL_REFUSED 377
#define IDS_CONTROL_NOT_RUN 378
#define IDS_CONTROL_NOT_STARTED 379
