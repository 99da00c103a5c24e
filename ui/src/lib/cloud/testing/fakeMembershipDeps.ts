// The membership modules' surroundings for their tests: an in-memory projects table and
// library, a signed-in account, recorded notices, dialogs, desktop notifications and openings.
import { testing as depsTesting, type MembershipDeps } from '../membershipDeps';
import type { ProjectRecord } from '../../state/projectsDatabase';

export interface Scene {
	rows: Map<string, ProjectRecord>;
	library: ProjectRecord[];
	email: string | null;
	notices: { message: string; kind: string; durationMs?: number; action?: { label: string; onClick: () => void } }[];
	confirm: () => Promise<boolean>;
	confirmed: { message: string; title: string }[];
	focused: boolean;
	desktop: { title: string; body: string }[];
	cloudMarks: [string, string][];
	thumbnails: string[];
	opened: string[];
	openId: string | null;
	loadedComments: string | null;
	focus: ({ projectId: string; phraseId: string } | null)[];
	threads: string[];
	dropped: string[][];
}

export function installScene(extra: Partial<MembershipDeps> = {}): Scene {
	depsTesting.reset();
	const s: Scene = {
		rows: new Map(),
		library: [],
		email: 'me@studio.fr',
		notices: [],
		confirm: async () => true,
		confirmed: [],
		focused: true,
		desktop: [],
		cloudMarks: [],
		thumbnails: [],
		opened: [],
		openId: null,
		loadedComments: null,
		focus: [],
		threads: [],
		dropped: []
	};
	depsTesting.setDeps({
		db: {
			getProjectById: async (id) => s.rows.get(id) ?? null,
			createProject: async (r) => void s.rows.set(r.id, { ...r, createdAt: r.lastOpened, updatedAt: r.lastOpened } as ProjectRecord),
			markProjectCloud: async (id, c) => void s.rows.set(id, { ...s.rows.get(id)!, isCloud: true, ownerId: c.ownerId, cloudVersion: c.version, syncRole: c.role, mirrorAccount: c.mirrorAccount ?? undefined })
		},
		cachedProjects: { get: () => s.library, set: (rows) => void (s.library = rows) },
		signedInEmail: () => s.email,
		markCloud: (id, role) => void s.cloudMarks.push([id, role]),
		downloadMissingThumbnails: (ids) => void s.thumbnails.push(...ids),
		confirm: (message, o) => (s.confirmed.push({ message, title: o.title }), s.confirm()),
		notify: (message, kind, durationMs, action) => void s.notices.push({ message, kind, durationMs, action }),
		windowHasFocus: () => s.focused,
		desktop: { permissionGranted: async () => true, requestPermission: async () => true, show: async (n) => void s.desktop.push(n) },
		openProject: async (id) => {
			s.opened.push(id);
			s.openId = id;
		},
		openProjectId: () => s.openId,
		comments: {
			loadedProjectId: () => s.loadedComments,
			openThread: (id) => void s.threads.push(id),
			dropMentionsByComment: (ids) => void s.dropped.push([...ids]),
			setFocus: (f) => void s.focus.push(f)
		},
		...extra
	});
	return s;
}
