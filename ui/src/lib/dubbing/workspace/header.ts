// The workspace switch of the dubbing command bar: the page's model with the workspace's own
// preview mode as its current mode.
import type { SwitchModel } from '../../editor/page/workspaceSwitch';

export function dubbingSwitchModel(model: SwitchModel, preview: boolean): SwitchModel {
	const trigger = model.groupLabel + (preview ? ' · Aperçu' : '');
	const mode = preview ? 'preview' : 'edit';
	return {
		...model,
		mode,
		trigger,
		ariaLabel: `Mode de travail : ${trigger}`,
		modes: model.modes.filter((m) => m.id !== 'adaptation').map((m) => ({ ...m, current: m.id === mode, disabled: false })),
		previewNote: null
	};
}
