// The home page without the cloud client: a library of local projects only, as a signed-out
// machine that never reached the service shows it.
import { readable } from 'svelte/store';
import { testing as homePortsTesting } from '../ports';

export function useLocalHome(): void {
	homePortsTesting.setPorts({
		cloud: {
			available: false,
			cloudSync: readable({ cloudIds: new Set<string>(), roleById: {}, cloudReachable: false }),
			cloudListRevision: readable(0),
			refreshCloudList: async () => {},
			catchUpThumbnails: async () => {},
			isCloudProject: () => false,
			isProjectOwner: () => true,
			members: async () => [],
			uploadCloudThumbnailIfOwner: async () => {},
			downloadCloudThumbnail: async () => false,
			inboxButton: null,
			publicShareDialog: null
		}
	});
}
