// Resource identifiers of Pennant.exe.
#pragma once

#define IDS_APP_TITLE 103
#define IDD_ABOUTBOX 103
#define IDM_ABOUT 104
#define IDM_EXIT 105
#define IDI_PENNANT 107
#define IDI_SMALL 108
#define IDC_PENNANT 109
// Named by the About box but not part of the program: the icon stays blank.
#define IDI_ABOUT_MISSING 128

#ifndef IDC_STATIC
#define IDC_STATIC -1
#endif
