// The importers' draft placement into the project store's import port. The placement loads with
// the first import, so the PDF reader's code stays out of the window's first load.
import { setStorePorts } from '../state/ports';
import type { DialogueDraft } from '../imports/pdfSheet';

export function connectImports(): void {
	setStorePorts({
		imports: {
			mergeDialogueDraft: async (project, draft, options) =>
				(await import('../imports/drafts')).applyDialogueDraft(project, draft as DialogueDraft, options)
		}
	});
}
