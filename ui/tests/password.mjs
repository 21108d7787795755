// Gives the library of a test a password, through the app-lock commands.
export async function withPassword(app, password, { timeoutMinutes = 15, startLocked = false } = {}) {
  await app.bridge.call("configure_security", { newPassword: password, timeoutMinutes, removePassword: false });
  if (startLocked) await app.bridge.call("lock_app", {});
}
