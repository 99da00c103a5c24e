// The desktop notification service stand-in (notification_service.py) for one application
// instance: a D-Bus service file in the instance's XDG_DATA_HOME, so the instance's own session
// bus starts the stand-in at the first notification, and the calls it recorded.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), 'notification_service.py');
// Debian's interpreter: python3-gi serves it, not a python3 found earlier on PATH.
const python = '/usr/bin/python3';

/** Installs the stand-in for the bus of the instance whose XDG_DATA_HOME is `dataHome`. */
export function installNotificationService(dataHome, recordFile) {
  // Said here, not as a notification that never comes.
  try {
    execFileSync(python, ['-c', 'import gi; gi.require_version("Gio", "2.0")'], { stdio: 'ignore' });
  } catch {
    throw new Error(`the notification service stand-in needs ${python} with python3-gi (scripts/setup installs it)`);
  }
  const dir = path.join(dataHome, 'dbus-1', 'services');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(
    path.join(dir, 'org.freedesktop.Notifications.service'),
    ['[D-BUS Service]', 'Name=org.freedesktop.Notifications', `Exec=${python} "${script}" "${recordFile}"`, ''].join('\n'),
  );
  return {
    /** The Notify calls so far, oldest first: {appName, icon, summary, body} each. */
    calls() {
      if (!fs.existsSync(recordFile)) return [];
      return fs.readFileSync(recordFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
    },
  };
}
