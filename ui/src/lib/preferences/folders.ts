// The default folder rows of the "Sauvegarde" section.

/** A stored folder as the row shows it: over 56 characters, "…" and its last 55. */
export const shortenFolder = (path: string): string => (path.length > 56 ? `…${path.slice(-55)}` : path);

export const minutesOf = (ms: number): number => Math.round(ms / 60_000);
