// The "Rôles" tab of an episode reads the home's episode sync: the series its roles come from,
// whether that series' file is missing, and the roles retired from it; its "Détacher" is the
// sync's own detachment.
import { detachCurrentProjectFromSeries, seriesSyncState } from '../home/seriesSync';
import { setPanelPorts } from '../panels/ports';

export function connectSeriesRoles(): void {
	setPanelPorts({ series: { state: seriesSyncState, detach: detachCurrentProjectFromSeries } });
}
