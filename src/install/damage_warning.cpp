#include "install/damage_warning.h"

#include "host/exit.h"
#include "host/message_box.h"

namespace {

bool g_armed = false;
bool g_registered = false;
HWND g_owner = nullptr;

constexpr wchar_t kText[] =
    L"You must reinstall previous Pelvaro version,\notherwise Pelvaro will not work stable anymore !";
constexpr wchar_t kCaption[] = L"Pelvaro is damaged due to an unsuccessful patch installation";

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
  ShowMessageBox(g_owner && IsWindow(g_owner) ? g_owner : nullptr, kText, kCaption, MB_OK | MB_ICONEXCLAMATION);
  return 0;
}
