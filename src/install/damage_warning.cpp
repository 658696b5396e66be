/*
 * Keeps process-wide state that an exit handler reads when the process ends: if still armed, it
 * logs the reinstall warning and, unless boxes are off, shows it.
 */
#include "install/damage_warning.h"

#include "core/user_texts.h"
#include "host/exit.h"
#include "host/message_box.h"
#include "install/setup_log.h"

namespace {

bool g_armed = false;
bool g_registered = false;
HWND g_owner = nullptr;
CSetupLog* g_log = nullptr;
bool g_showBox = true;


}  // namespace

void ArmDamageWarning() {
  g_armed = true;
  // Disarming leaves the handler registered, so arming again must not register it twice.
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

void SetDamageWarningOutput(CSetupLog* log, bool showBox) {
  g_log = log;
  g_showBox = showBox;
}

int __cdecl ShowDamageWarning() {
  if (!g_armed) return 0;
  // Shown at most once, also if the process were to end twice.
  g_armed = false;
  // Logged before the box, which blocks until it is answered.
  if (g_log) g_log->WriteBox(BoxKind::Warning, texts::kDamageWarningCaption, texts::kDamageWarningBox);
  if (!g_showBox) return 0;
  // The owner may be destroyed by exit time; the box then has none.
  ShowMessageBox(g_owner && IsWindow(g_owner) ? g_owner : nullptr, texts::kDamageWarningBox, texts::kDamageWarningCaption, MB_OK | MB_ICONEXCLAMATION);
  return 0;
}
