// Resource and control identifiers of the launcher.
#pragma once

#define IDI_AUTORUN 100  // the program icon: the lowest id comes first
#define IDB_WALLPAPER 101
#define IDB_GLYPH_BROWSE 102
#define IDB_GLYPH_LICENSE 103
#define IDB_GLYPH_MANUAL 104
#define IDB_GLYPH_CLOSE 105

// Texts of the third and fourth status-bar panels.
#define IDS_STATUS_PUBLISHER 201
#define IDS_STATUS_CONTACT 202

// Control identifiers; the inspection tool finds controls by them.
#define IDC_WALLPAPER 1001
#define IDC_BROWSE_BUTTON 1002
#define IDC_BROWSE_LABEL 1003
#define IDC_LICENSE_BUTTON 1004
#define IDC_LICENSE_LABEL 1005
#define IDC_ABOUT_BUTTON 1006
#define IDC_ABOUT_LABEL 1007
#define IDC_TERM_BUTTON 1008
#define IDC_STATUS_BAR 1009
#define IDC_TITLE_LABEL 1010
#define IDC_LOGO_PICTURE 1011
