// New project ids whose stem and recording folders exist before their database row does (an
// archive import, a duplication), and the lock the orphan clean-ups hold while they run. A
// clean-up keeps every id held here, and a new id's folders are only made while no clean-up is
// running, so a clean-up can never delete the folders of a project that is still being created.

const held = new Set<string>();
let running: Promise<void> | null = null;

/** Marks an id as being created; `release` once a row holds it or the creation failed. */
export function holdNewProject(id: string): void {
	held.add(id);
}

export function releaseNewProject(id: string): void {
	held.delete(id);
}

/** Ids being created right now. */
export function heldProjectIds(): string[] {
	return [...held];
}

/** Resolves once no clean-up command is running. */
export async function waitForCleanups(): Promise<void> {
	while (running) await running;
}

/** Runs one clean-up command, making new folders wait for its end. */
export async function withCleanupLock<T>(body: () => Promise<T>): Promise<T> {
	// Claimed without yielding once free, so a creation starting right after sees it running.
	while (running) await running;
	let done!: () => void;
	running = new Promise<void>((resolve) => (done = resolve));
	try {
		return await body();
	} finally {
		running = null;
		done();
	}
}

/** Test-only hooks; shipped code never uses them (scripts/check-ui-testing.mjs checks). */
export const testing = {
	reset(): void {
		held.clear();
		running = null;
	}
};
