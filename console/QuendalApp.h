// The application: it runs the console once and ends when the console closes.
#pragma once

#include "framework.h"

class CQuendalApp : public CWinApp {
 public:
  CQuendalApp();
  ~CQuendalApp() override;

  BOOL InitInstance() override;

 protected:
  DECLARE_MESSAGE_MAP()
};
