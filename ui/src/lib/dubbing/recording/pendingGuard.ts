// Takes that could not be written live only in memory: before another project opens, the editor
// closes or the window goes, the user is asked whether to write them again or to lose them.
import { confirm } from '../../desktop/dialogs';
import { registerProjectSwitchGuard } from '../../editor/projectSwitchGuards';
import { registerCloseGuard } from '../../shell/closeGuards';
import { getProject } from '../../state/project';
import { hasPendingTakesOf, retryPendingTakes } from './saveTake';
import { recordingState } from './state';

export const PENDING_TAKES_QUESTION = "Des prises n'ont pas pu être enregistrées sur le disque. Elles seront perdues si vous continuez.";
const RETRY_LABEL = 'Réessayer';
const CONTINUE_LABEL = 'Continuer sans elles';

export type PendingTakesAnswer = 'retry' | 'continue';

// Closing the message box without a choice writes again: only the explicit answer loses takes.
async function askWithDialog(): Promise<PendingTakesAnswer> {
	const leave = await confirm(PENDING_TAKES_QUESTION, {
		title: 'Velmaris',
		kind: 'warning',
		okLabel: CONTINUE_LABEL,
		cancelLabel: RETRY_LABEL
	});
	return leave ? 'continue' : 'retry';
}

let ask: () => Promise<PendingTakesAnswer> = askWithDialog;

/** Replaces the question (tests, or an in-page dialog); null puts the message box back. */
export function setPendingTakesQuestion(question: (() => Promise<PendingTakesAnswer>) | null): void {
	ask = question ?? askWithDialog;
}

let asking: Promise<boolean> | null = null;

async function settlePendingTakes(): Promise<boolean> {
	const projectId = getProject()?.metadata.id ?? null;
	while (hasPendingTakesOf(projectId)) {
		if ((await ask()) === 'continue') {
			recordingState.update((s) => ({ ...s, pendingRetry: s.pendingRetry.filter((p) => p.projectId !== projectId) }));
			return true;
		}
		if (await retryPendingTakes()) return true;
	}
	return true;
}

/** Resolves once no take of the open project waits; one question at a time for every caller. */
export function pendingTakesSettled(): Promise<boolean> {
	asking ??= settlePendingTakes().finally(() => {
		asking = null;
	});
	return asking;
}

export function registerPendingTakesGuards(): () => void {
	const offSwitch = registerProjectSwitchGuard(() => pendingTakesSettled());
	const offClose = registerCloseGuard(() => pendingTakesSettled());
	return () => {
		offSwitch();
		offClose();
	};
}
