// Resource and control ids of the main dialog (shared by cadmere.rc and the
// dialog code, so plain #defines only).
#pragma once

#define IDD_MAIN 101
#define IDI_CADMERE 102

#define IDC_SOURCE 1001
#define IDC_START 1002
#define IDC_BROWSE 1003
#define IDC_PROGRESS 1004
#define IDC_ABORT 1005
#define IDC_STATUS 1006
#define IDC_PULLDOWN 1007
#define IDC_FILM_FPS 1008
#define IDC_UNDO 1009
// The Pulldown list's label, greyed with the list.
#define IDC_PULLDOWN_LABEL 1010
