// What the corrections tab remembers between its mounts: the last automatic scan and where each
// scope's list was scrolled.
export const lastAutoScan: { revision: number | null; scope: string | null } = { revision: null, scope: null };
export const scrollPositions = new Map<string, number>();
