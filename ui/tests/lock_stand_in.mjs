// The app lock as its commands answer, for a bridge built before they exist:
// lock_app, unlock_app, get_security_status and the "Orvik is locked" gate in
// front of the library commands. With a bridge that has them, the real
// commands answer and a password is set through configure_security.
const UNGATED = new Set(["get_security_status", "lock_app", "unlock_app", "configure_security", "get_api_server_status", "configure_api_server"]);

export async function bridgeHasLock(bridge) {
  const { answer } = bridge.send("get_security_status", {});
  await answer;
  const probe = await bridge.send("configure_security", {}).answer;
  return !(probe.ok === false && probe.error === "Command configure_security not found");
}

// Gives the app a password: the real one when the bridge can, else the stand-in.
export async function withPassword(app, password, { timeoutMinutes = 15, startLocked = false } = {}) {
  if (await bridgeHasLock(app.bridge)) {
    await app.bridge.call("configure_security", { newPassword: password, timeoutMinutes, removePassword: false });
    if (startLocked) await app.bridge.call("lock_app", {});
    return { real: true };
  }
  const lock = { passwordConfigured: true, timeoutMinutes, locked: startLocked };
  const status = () => ({ ...lock });
  app.gate = (cmd) => (lock.locked && !UNGATED.has(cmd) ? "Orvik is locked" : null);
  app.commands.get_security_status = () => status();
  app.commands.lock_app = () => {
    lock.locked = true;
    return status();
  };
  app.commands.unlock_app = async (args, self) => {
    if (args.password !== password) throw new Error("That password is not correct");
    lock.locked = false;
    return self.bridge.call("get_snapshot");
  };
  return { real: false, lock };
}
