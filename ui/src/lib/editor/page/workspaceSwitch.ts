// The workspace switch of the command bars: the current mode and its label, the mode entries, the
// other workspaces with what makes them unreachable, and the remembering of a project's workspace.
import { WORKSPACES, routeToWorkspace, type ProjectKind, type WorkspaceKey } from '../../state/statuses';

export type EditorModeChoice = 'edit' | 'adaptation' | 'preview';

export interface SwitchInput {
	workspace: WorkspaceKey;
	isPreview: boolean;
	adaptationActive: boolean;
	/** The host offers the adaptation layout. */
	adaptationSupported: boolean;
	previewAvailable: boolean;
	kind: ProjectKind;
	/** Whether the workspace's component is part of this build. */
	present(workspace: WorkspaceKey): boolean;
}

export interface ModeEntry {
	id: EditorModeChoice;
	label: string;
	current: boolean;
	disabled: boolean;
}

export interface WorkspaceEntry {
	key: WorkspaceKey;
	label: string;
	disabled: boolean;
	comingSoon: boolean;
}

export interface SwitchModel {
	mode: EditorModeChoice;
	trigger: string;
	ariaLabel: string;
	groupLabel: string;
	modes: ModeEntry[];
	previewNote: string | null;
	workspaces: WorkspaceEntry[];
	kitNote: string | null;
}

const MODE_LABELS: Record<EditorModeChoice, string> = { edit: 'Édition', adaptation: 'Adaptation', preview: 'Aperçu' };

export const workspaceLabel = (key: WorkspaceKey): string => WORKSPACES.find((w) => w.key === key)?.label ?? key;

export function switchModel(input: SwitchInput): SwitchModel {
	const mode: EditorModeChoice = input.isPreview ? 'preview' : input.workspace === 'br' && input.adaptationActive ? 'adaptation' : 'edit';
	const trigger = input.workspace === 'br' ? MODE_LABELS[mode] : workspaceLabel(input.workspace) + (input.isPreview ? ' · Aperçu' : '');
	const ids: EditorModeChoice[] = ['edit', ...(input.workspace === 'br' && input.adaptationSupported ? (['adaptation'] as const) : []), 'preview'];
	const modes = ids.map((id) => ({ id, label: MODE_LABELS[id], current: id === mode, disabled: id === 'preview' && !input.previewAvailable }));
	const previewNote = input.previewAvailable
		? null
		: input.workspace === 'br'
			? 'Aperçu disponible une fois le proxy généré.'
			: 'Aperçu indisponible dans cet espace.';
	const kit = input.kind === 'dubbing-kit';
	const workspaces = WORKSPACES.filter((w) => w.key !== input.workspace).map((w) => {
		const reachable = w.available && input.present(w.key);
		return { key: w.key, label: w.label, comingSoon: !reachable, disabled: !reachable || (kit && w.key !== 'dubbing') };
	});
	return {
		mode,
		trigger,
		ariaLabel: `Mode de travail : ${trigger}`,
		groupLabel: workspaceLabel(input.workspace),
		modes,
		previewNote,
		workspaces,
		kitNote: kit ? 'Ce kit donne accès au Doublage uniquement.' : null
	};
}

/**
 * Whether the page writes the route's workspace into the project's row: the route shows the open
 * project, the project is not a dubbing kit (its workspace is fixed), and the pair is new.
 */
export function workspaceToRemember(
	route: { id: string; view: string },
	open: { id: string | null; kind: ProjectKind },
	last: string | null
): { key: string; workspace: WorkspaceKey } | null {
	if (!open.id || route.id !== open.id || open.kind === 'dubbing-kit') return null;
	const key = `${route.id}/${route.view}`;
	if (key === last) return null;
	return { key, workspace: routeToWorkspace(route.view) as WorkspaceKey };
}
