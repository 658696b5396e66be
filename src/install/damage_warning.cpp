#include "install/damage_warning.h"

#include "core/user_texts.h"
#include "host/exit.h"
#include "host/message_box.h"

namespace {

bool g_armed = false;
bool g_registered = false;
HWND g_owner = nullptr;


}  // namespace

void ArmDamageWarning() {
  g_armed = true;
  if (!g_registered) {
    RegisterExitHandler(&ShowDamageWarning);
    g_registered = true;
  }
}

void DisarmDamageWarning() {
  g_armed = false;
}

bool IsDamageWarningArmed() {
  return g_armed;
}

void SetDamageWarningOwner(HWND owner) {
  g_owner = owner;
}

HWND DamageWarningOwner() {
  return g_owner;
}

int __cdecl ShowDamageWarning() {
  if (!g_armed) return 0;
  // Shown at most once, also if the process were to end twice.
  g_armed = false;
  ShowMessageBox(g_owner && IsWindow(g_owner) ? g_owner : nullptr, texts::kDamageWarningBox, texts::kDamageWarningCaption, MB_OK | MB_ICONEXCLAMATION);
  return 0;
}
