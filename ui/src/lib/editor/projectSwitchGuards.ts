// Holds a project switch or the editor's exit while a module asks the user (takes not yet
// written, for instance). The window's close has guards of its own (shell/closeGuards).
/** Where the editor is going: another project's id, or null when it goes back to the home page. */
export interface ProjectSwitch {
	to: string | null;
}

/** Answers false to keep the open project; it may first ask the user. */
export type ProjectSwitchGuard = (next: ProjectSwitch) => Promise<boolean> | boolean;

const guards = new Set<ProjectSwitchGuard>();

export function registerProjectSwitchGuard(guard: ProjectSwitchGuard): () => void {
	guards.add(guard);
	return () => guards.delete(guard);
}

/** Asks the guards one after another; the first refusal stops the switch. A guard that fails is logged and lets it go on. */
export async function projectSwitchAllowed(next: ProjectSwitch): Promise<boolean> {
	for (const guard of [...guards]) {
		let allowed = true;
		try {
			allowed = await guard(next);
		} catch (err) {
			console.error('[editor] garde de changement de projet en échec :', err);
		}
		if (!allowed) return false;
	}
	return true;
}
