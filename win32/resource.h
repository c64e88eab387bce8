#pragma once
// Resource and control ids of the Windows window; the resource script and
// the code both include this.

#define IDP_OLE_INIT_FAILED 100
#define IDD_ABOUTBOX 100
#define IDD_BRIVANE_FORM 101
#define ID_INDICATOR_BLOCK 101
#define ID_INDICATOR_WAIT 102
#define IDR_MAINFRAME 128
#define IDI_SPARE 129
#define IDB_PORT_CLOSED 131
#define IDB_PORT_OPEN 132
#define IDI_SMALL 136

#define IDC_START 1000
#define IDC_PORT_LIST 1001
#define IDC_PORT_STATE 1002
#define IDC_ERROR_LIST 1007
#define IDC_DONE_BANNER 1008
#define IDC_HELP_TEXT 1009
#define IDC_UNIT_LABEL 1010
#define IDC_UNIT 1011

// The framework's own ids, under the framework's names.
#define AFX_IDS_APP_TITLE 57344
#define AFX_IDS_IDLEMESSAGE 57345
#define ID_FILE_NEW 57600
#define ID_FILE_OPEN 57601
#define ID_FILE_SAVE 57603
#define ID_EDIT_COPY 57634
#define ID_EDIT_CUT 57635
#define ID_EDIT_PASTE 57637
#define ID_EDIT_UNDO 57643
#define ID_APP_ABOUT 57664
#define ID_NEXT_PANE 57680
#define ID_PREV_PANE 57681
#define ID_INDICATOR_EXT 59136
#define ID_INDICATOR_CAPS 59137
#define ID_INDICATOR_NUM 59138
#define ID_INDICATOR_SCRL 59139
#define ID_INDICATOR_OVR 59140
#define ID_INDICATOR_REC 59141
#define AFX_IDW_STATUS_BAR 59393
