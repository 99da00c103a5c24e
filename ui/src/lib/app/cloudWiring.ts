// The cloud projects and collaboration client plugged into the rest of the interface: the
// store's collaboration port, the editor's cloud and collaboration ports, the home page's side
// (series sync, thumbnail reloads), the status bar, the band's and inspector's phrase locks, the
// sign-out, the editor's places, and the room joined or left with each project shown.
import { derived, get } from 'svelte/store';
import type { ProjectDocument } from '../document/types';
import { registerCommandBarItem, registerEditorSlot } from '../editor/slots';
import { setEditorPorts } from '../editor/ports';
import { releaseSeriesSync } from '../home/seriesSync';
import { bumpThumbnailRefresh } from '../home/ports';
import { setPanelPorts } from '../panels/ports';
import { setShellPorts } from '../shell/ports';
import { currentUser } from '../shell/session';
import { showNotice } from '../shell/notices';
import { setStorePorts } from '../state/ports';
import { registerProjectReset } from '../state/projectResets';
import { currentProject } from '../state/projectStores';
import { projectsDatabase, type ProjectRecord } from '../state/projectsDatabase';
import { setTimelinePorts } from '../timeline/ports';
import { CloudOfflineError } from '../cloud/cloudClient';
import * as cloud from '../cloud/cloudSync';
import { collabHistory } from '../cloud/collabOps';
import { RECEIVED_COMMENT_TOO_LARGE, RECEIVED_OP_TOO_LARGE } from '../cloud/roomBounds';
import { userColor } from '../cloud/presence';
import { acquirePhraseLock, joinRoom, leaveRoom, lockHeldByOther, lockHeldBySelf, phraseLocks, releasePhraseLock, ROOM_REMOVED, ROOM_SIGNED_OUT, roomState, setRoomHandlers } from '../cloud/collabRoom';
import { collabRedo, collabSessionProject, collabUndo, realtimeShiftHandler, startCollabSync, stopCollabSync } from '../cloud/collabSession';
import { setCloudPorts } from '../cloud/ports';

// The home page sits above the cloud client: the series sync it lets go of at a promotion and
// the library's thumbnails it reloads.
function connectHomeSide(): void {
	setCloudPorts({ disarmSeriesSync: releaseSeriesSync, thumbnailChanged: bumpThumbnailRefresh });
}

function connectStore(): void {
	setStorePorts({
		collaboration: {
			isReadOnly: () => cloud.isReadOnly(),
			isCloudProject: (id) => cloud.isCloud(id),
			setMultilingual: (flag) => cloud.setMultilingual(flag),
			realtimeShiftHandler
		}
	});
}

function connectEditor(): void {
	setEditorPorts({
		cloud: {
			present: () => true,
			pullProject: async (id) => void (await cloud.downloadCloudProject(id)),
			markUnreachable: () => cloud.setReachable(false),
			isNetworkError: (err) => err instanceof CloudOfflineError,
			pushSavedProject: (_id, doc, options) => cloud.pushCloudDocument(doc, options),
			promote: async (id) => {
				const doc = get(currentProject);
				if (!doc || doc.metadata.id !== id) throw new Error('Aucun projet ouvert');
				await cloud.promoteProjectToCloud(doc);
			},
			deleteCloudProject: (id) => cloud.deleteFromCloud(id),
			renameCloudProject: (id, name) => cloud.renameInCloud(id, name)
		},
		collab: {
			isRealtime: () => collabHistory.current().realtime,
			peerEditing: (ids) => {
				for (const id of ids) {
					const lock = lockHeldByOther(id);
					if (lock) return lock.name;
				}
				return null;
			},
			realtimeUndo: () => collabHistory.current().realtime,
			undo: collabUndo,
			redo: collabRedo
		}
	});
	registerCommandBarItem('cb-collab', 'sync-indicator', () => import('../cloud/components/CloudSyncIndicator.svelte'));
	registerEditorSlot('read-only-banner', () => import('../cloud/components/ReadOnlyBanner.svelte'));
	registerEditorSlot('save-conflict-dialog', () => import('./components/EditorCloudConflict.svelte'));
}

function connectLocks(): void {
	// A lock of the signed-in user is the user's own, never another's.
	setRoomHandlers({
		selfUserId: () => get(currentUser)?.id ?? null,
		oversized: (kind) => void showNotice(kind === 'comment' ? RECEIVED_COMMENT_TOO_LARGE : RECEIVED_OP_TOO_LARGE, 'warn', 6000),
		refused: (refusal) => void showNotice(refusal === 'signed-out' ? ROOM_SIGNED_OUT : ROOM_REMOVED, 'warn', 10000)
	});
	setTimelinePorts({
		locks: {
			heldByOther: (id) => {
				const lock = lockHeldByOther(id);
				return lock ? { userId: lock.userId, displayName: lock.name, color: userColor(lock.userId) } : null;
			},
			acquire: (id, takeOver) => {
				if (!collabSessionProject()) return true;
				return acquirePhraseLock(id, takeOver ?? false) || true;
			},
			release: (id) => void (collabSessionProject() && releasePhraseLock(id))
		}
	});
	setPanelPorts({
		locks: {
			heldBy: (id) => lockHeldByOther(id)?.name ?? null,
			holds: (id) => lockHeldBySelf(id),
			acquire: (id, steal) => void (collabSessionProject() && acquirePhraseLock(id, steal)),
			release: (id) => void (collabSessionProject() && releasePhraseLock(id)),
			watch: (fn) => phraseLocks.subscribe(() => fn())
		}
	});
}

function connectHomeAndShell(): void {
	setShellPorts({
		cloud: {
			userSignedIn: () => void cloud.refreshCloudList(),
			clearAccountState: () => cloud.resetCloudAccountState(),
			realtimeCollaboration: derived(collabHistory, (h) => h.realtime)
		}
	});
}

/** The role and cloud flag of a project as the sync state, else its row, knows them. */
async function roleOf(doc: ProjectDocument): Promise<{ role: cloud.CloudSyncState['roleById'][string] | null; isCloud: boolean }> {
	const id = doc.metadata.id;
	let row: ProjectRecord | null = null;
	try {
		row = await projectsDatabase.getProjectById(id);
	} catch {
		row = null;
	}
	return { role: get(cloud.cloudSync).roleById[id] ?? row?.syncRole ?? null, isCloud: cloud.isCloud(id) || !!row?.isCloud };
}

/** Per project shown: the read-only role, then the room and the session for a cloud project. */
function connectProjectRoom(): void {
	let shownId: string | null = null;
	registerProjectReset((shown) => {
		const id = shown?.metadata.id ?? null;
		shownId = id;
		if (!shown || !id) {
			stopCollabSync();
			leaveRoom();
			cloud.resetReadOnlyState();
			return;
		}
		void roleOf(shown).then(({ role, isCloud }) => {
			if (shownId !== id) return;
			cloud.setCollabRole(role, isCloud);
			if (isCloud) {
				joinRoom(id);
				startCollabSync(id);
			} else {
				stopCollabSync();
				leaveRoom();
			}
		});
	});
	roomState.subscribe((room) => {
		if (room.projectId && room.projectId !== collabSessionProject()) stopCollabSync();
		if (room.status === 'connected' && room.projectId) startCollabSync(room.projectId);
	});
}

let connected = false;

export function connectCloud(): void {
	if (connected) return;
	connected = true;
	connectHomeSide();
	connectStore();
	connectEditor();
	connectLocks();
	connectHomeAndShell();
	connectProjectRoom();
}
