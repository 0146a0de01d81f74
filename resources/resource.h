// Resource identifiers of Pennant.exe.
#pragma once

#define IDS_APP_TITLE 103
#define IDC_PENNANT 109
#define IDI_PENNANT 107
#define IDI_SMALL 108
