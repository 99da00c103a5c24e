// What the cloud client needs of the home page, which sits above it: the episode's series sync
// let go when a project becomes a cloud project, and the library's thumbnail told to reload when
// a downloaded one changed it. Everything else the cloud modules reach is on a floor below and
// imported directly. app/cloudWiring.ts fills these; left out, a call throws.
import { unwired } from '../unwired';

export interface CloudPorts {
	/** Stops keeping the series file of that project (promoted projects leave their series). */
	disarmSeriesSync(projectId: string): void;
	/** A downloaded thumbnail changed the local one. */
	thumbnailChanged(projectId: string): void;
}

export const cloudPorts: CloudPorts = {
	disarmSeriesSync: unwired('cloud.disarmSeriesSync'),
	thumbnailChanged: unwired('cloud.thumbnailChanged')
};

export function setCloudPorts(next: Partial<CloudPorts>): void {
	Object.assign(cloudPorts, next);
}
