// While a language version is edited alone, the side panel's phrase list and inspector work
// through the band's port: the same phrases, the same selection and the same commits as the band.
import { derived, readable } from 'svelte/store';
import { currentProject } from '../state/projectStore';
import type { EditingPort as PanelEditingPort } from '../panels/ports';
import type { BandEditingPort } from './cueLane';

export function panelEditingPort(port: BandEditingPort): PanelEditingPort {
	return {
		read: () => ({ phrases: port.read().phrases }),
		// The band's phrases are read from the open project: each of its changes reads them again.
		phrases: derived(currentProject, () => port.read().phrases),
		selection: readable<ReadonlySet<string>>(port.selectedIds(), (set) => {
			set(port.selectedIds());
			return port.onSelectionChange(() => set(port.selectedIds()));
		}),
		select: (ids) => port.select(ids),
		readOnly: () => port.readOnly,
		scope: () => port.scope,
		commit: (change, label) => port.commit(change, { label })
	};
}
