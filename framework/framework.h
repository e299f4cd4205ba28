// The application framework the console is written against: the shape of
// MFC's classes (CWinApp, CDialogEx, CComboBox, CListCtrl, message maps, data
// exchange), built directly on the Win32 API, holding only what the program
// uses. One header per kind of class; this one brings them all. The hooks
// for tests (hooks.h) are not among them.
#pragma once

#include "object.h"
#include "drawing.h"
#include "channels.h"
#include "wnd.h"
#include "layout.h"
#include "dialog.h"
#include "controls.h"
#include "worker.h"
#include "app.h"
