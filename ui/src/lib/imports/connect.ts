// Plugs the draft placement into the project store's import port.
import { setStorePorts } from '../state/ports';
import { applyDialogueDraft } from './drafts';
import type { DialogueDraft } from './pdfSheet';

export function connectImports(): void {
	setStorePorts({
		imports: {
			mergeDialogueDraft: (project, draft, options) => applyDialogueDraft(project, draft as DialogueDraft, options)
		}
	});
}
