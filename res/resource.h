// Identifiers of the console's compiled resources, shared by Quendal.rc and
// the C++ code. Kept to plain #defines so that windres's preprocessor reads
// this file as well as the compiler does.
#ifndef QUENDAL_RES_RESOURCE_H
#define QUENDAL_RES_RESOURCE_H

// The console's dialog template; its dialog-initialisation and layout
// resources carry the same name.
#define IDD_QUENDAL_DIALOG 102

// The application icon.
#define IDI_QUENDAL 128

// The console's controls.
#define IDC_ADDRESS 1003
#define IDC_COMMAND 1004
#define IDC_COMMAND_TYPE 1005
#define IDC_SEARCH 1006
#define IDC_BRIDGE 1007
#define IDC_DEVICE_TYPE 1008
#define IDC_SEND 1009
#define IDC_LEVEL 1010
#define IDC_I2C_ADDRESS 1011
#define IDC_SCAN_PROGRESS 1012
// The console's system-menu item that opens the Installation window. System
// commands are multiples of 16 below 0xF000 (the system's own start there).
#define IDM_INSTALLATION 0x0010

// The Installation window and its two small dialogs.
#define IDD_INSTALLATION 140
#define IDD_GROUPS 141
#define IDD_CHANGE_ADDRESS 142
#define IDD_GEAR_SETTINGS 143
#define IDD_WALK 144
#define IDD_REPLACE 145
#define IDD_EMERGENCY 146
#define IDD_LUMINAIRE_DATA 147
#define IDD_GEAR_COLOUR 148

// The Installation window's controls.
#define IDC_GEAR_LIST 1100
#define IDC_READ_INSTALLATION 1101
#define IDC_READ_FULL 1102
#define IDC_ADDRESS_NEW 1103
#define IDC_READDRESS_ALL 1104
#define IDC_CHECK_REPAIR 1105
#define IDC_IDENTIFY 1106
#define IDC_CHANGE_ADDRESS 1107
#define IDC_GROUPS 1108
#define IDC_EXPORT 1109
#define IDC_WORK_STATUS 1110
#define IDC_WORK_PROGRESS 1111
#define IDC_STOP_WORK 1112
#define IDC_SETTINGS 1113
#define IDC_WALK 1114
#define IDC_SAVE_FILE 1115
#define IDC_COMPARE_FILE 1116
#define IDC_RESTORE_FILE 1117
#define IDC_REPLACE_GEAR 1118
#define IDC_LINES_LABEL 1119
#define IDC_LINES 1120
#define IDC_EMERGENCY 1121
#define IDC_LUMINAIRE_DATA 1122
#define IDC_READ_LUMINAIRES 1123

// The groups dialog: the gear's label, then one check box per group, 0 to 15
// in a row of identifiers.
#define IDC_GROUPS_GEAR 1200
#define IDC_GROUP_FIRST 1201
#define IDC_GROUP_LAST 1216

// The change-address dialog.
#define IDC_CHANGE_GEAR 1300
#define IDC_MOVE 1301
#define IDC_SWAP 1302
#define IDC_TARGET_ADDRESS 1303

// The settings of one gear: its levels, fades, scenes 0 to 15 in a row of
// identifiers, and its colour temperature.
#define IDC_SETTINGS_GEAR 1400
#define IDC_MAX_LEVEL 1401
#define IDC_MIN_LEVEL 1402
#define IDC_PHYSICAL_MIN 1403
#define IDC_POWER_ON_LEVEL 1404
#define IDC_FAILURE_LEVEL 1405
#define IDC_FADE_TIME 1406
#define IDC_FADE_RATE 1407
#define IDC_COLOUR_KELVIN 1408
#define IDC_COLOUR_LIMITS 1409
#define IDC_COLOUR_TEST 1410
#define IDC_SETTINGS_STATUS 1411
#define IDC_APPLY 1412
#define IDC_SCENE_FIRST 1420
#define IDC_SCENE_LAST 1435
#define IDC_COLOURS 1436

// The colour of every type of one gear: where it goes, its type, and up to
// seven values (six levels and RGBWAF's control byte) in rows of identifiers.
#define IDC_COLOUR_GEAR 1440
#define IDC_COLOUR_FEATURES 1441
#define IDC_COLOUR_WHERE 1442
#define IDC_COLOUR_HELD 1443
#define IDC_COLOUR_TYPE 1444
#define IDC_COLOUR_PICK 1445
#define IDC_COLOUR_SET 1446
#define IDC_COLOUR_STATUS 1447
#define IDC_COLOUR_REFRESH 1448
#define IDC_COLOUR_LABEL_FIRST 1450
#define IDC_COLOUR_VALUE_FIRST 1460
// Tc's physical limits, in kelvin, and their own Set.
#define IDC_COLOUR_PHYSICAL_COOLEST 1470
#define IDC_COLOUR_PHYSICAL_WARMEST 1471
#define IDC_COLOUR_PHYSICAL_SET 1472
#define IDC_COLOUR_PHYSICAL_TITLE 1473
#define IDC_COLOUR_PHYSICAL_COOLEST_LABEL 1474
#define IDC_COLOUR_PHYSICAL_WARMEST_LABEL 1475

// Walking the floor: one gear after another, each identified while its label is typed.
#define IDC_WALK_GEAR 1500
#define IDC_WALK_CHOOSE 1501
#define IDC_WALK_LABEL 1502
#define IDC_WALK_PREVIOUS 1503
#define IDC_WALK_NEXT 1504
#define IDC_WALK_STATUS 1505

// Replacing a failed gear: what must hold, and the failed gear's short address.
#define IDC_REPLACE_TEXT 1600
#define IDC_REPLACE_ADDRESS 1601

// The emergency gear of one line: their status, their tests and the report.
#define IDC_EMERGENCY_LINE 1700
#define IDC_EMERGENCY_LIST 1701
#define IDC_FUNCTION_TEST 1702
#define IDC_DURATION_TEST 1703
#define IDC_STAGGERED 1704
#define IDC_STOP_TESTS 1705
#define IDC_REFRESH_STATUS 1706
#define IDC_OPEN_REPORT 1707
#define IDC_TEST_PROGRESS_TEXT 1708
#define IDC_TEST_PROGRESS 1709

// One gear's luminaire data (bank 1) and D4i banks: the list, a writable
// field's new value, and the work's progress.
#define IDC_LUMINAIRE_GEAR 1800
#define IDC_LUMINAIRE_LIST 1801
#define IDC_LUMINAIRE_FIELD 1802
#define IDC_LUMINAIRE_VALUE 1803
#define IDC_LUMINAIRE_WRITE 1804
#define IDC_LUMINAIRE_REFRESH 1805
#define IDC_LUMINAIRE_COPY 1806
#define IDC_LUMINAIRE_STATUS 1807
#define IDC_LUMINAIRE_PROGRESS 1808
#define IDC_LUMINAIRE_STOP 1809

// Labels and the separator: nothing refers to them.
#define IDC_STATIC (-1)

// Resource type of the dialog-initialisation data (the lists' first items).
// The layout of its records is described beside the resource in Quendal.rc.
#define RT_DLGINIT_TYPE 240
// The message code stored with each list item: the 16-bit "add string" of a
// combo box, to be sent as CB_ADDSTRING.
#define DLGINIT_CB_ADDSTRING 0x0403
// Resource type name of the dynamic-layout data, and the version it carries.
#define DIALOG_LAYOUT_TYPE_NAME "AFX_DIALOG_LAYOUT"
#define DIALOG_LAYOUT_VERSION 0

// The application manifest: resource type 24 (RT_MANIFEST), identifier 1,
// the identifier that makes the loader apply it to the program itself.
#define RT_MANIFEST_TYPE 24
#define IDR_APPLICATION_MANIFEST 1

// The version resource.
#define IDR_VERSION 1

#endif
