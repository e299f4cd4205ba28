// Walking the floor: the gear one after another, each made to show itself
// (IDENTIFY DEVICE, or blinking where the gear cannot) while the operator
// types its label (room, position). Enter goes on to the next gear;
// Previous goes back, and the list chooses any. Done, Esc or the close box
// keep every label typed. The identifying runs on a thread of the
// dialog's own and is cancelled (the gear's level set back) when the walk
// moves on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commissioning.h"
#include "framework.h"

class CWalkDlg : public CDialogEx {
 public:
  struct Gear {
    std::uint8_t shortAddress = 0;
    std::wstring label;
  };
  // `gear` in the order walked; `first`: the index to start at.
  CWalkDlg(const quendal::DaliBusAddress& bus, std::vector<Gear> gear, std::size_t first, CWnd* pParent);

  // The labels as the walk left them, one per gear, in the order given.
  std::vector<Gear> m_gear;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;  // Enter: the next gear
  void OnCancel() override;
  afx_msg void OnBnClickedNext();
  afx_msg void OnBnClickedPrevious();
  afx_msg void OnCbnSelchangeChoose();
  afx_msg LRESULT OnWorkPosted(WPARAM wParam, LPARAM lParam);

  DECLARE_MESSAGE_MAP()

 private:
  // Keeps the label typed for the gear shown, then shows and identifies `index`.
  void GoTo(std::size_t index);
  void KeepLabel();
  void Identify();
  void SetStatus(const std::wstring& text);

  quendal::DaliBusAddress m_bus;
  std::size_t m_current;
  CWorkerThread m_worker;
  // Where to go once the identifying of the gear before has stopped.
  std::optional<std::size_t> m_next;
  bool m_bCloseWhenDone = false;
};
