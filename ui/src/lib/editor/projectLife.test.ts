import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { makeDoc, phrase } from '../document/fixtures/builders';
import { serialiseProject } from '../document/serialise';
import { appDataFilePath, currentProject, isDirty, loadProject, projectAutoPersist, projectFilePath } from '../state/project';
import { updateProjectMetadata } from '../state/projectSettingsOps';
import { addBookmark } from '../state/bookmarkOps';
import { DATA, registerProject, settle, setUpHarness, tearDownHarness, type Harness } from './testHarness';
import {
	projectLoadingState,
	requestOpenProject,
	resolveDiscardConfirmation,
	resolveMissingFile,
	resolveRecovery
} from './projectLoading';
import { detectRecoveryCandidate, restoreFromSnapshot, saveProject } from './saves';
import { deleteProjectCompletely, renameProject } from './library';
// Imported here rather than inside the update test: the editor's wiring pulls in most of the
// interface, whose first transform would otherwise count against that test's time-out.
import { clearMocks, mockIPC } from '../testing/ipc-mock';
import { installUpdate, testing as updateStoreTesting, setBeforeInstallHook } from '../shell/updateStore';
import { saveBeforeUpdateInstall } from './saves';
import { registerProjectSwitchGuard } from './projectSwitchGuards';

let h: Harness;
beforeEach(() => {
	h = setUpHarness();
	vi.spyOn(console, 'error').mockImplementation(() => {});
	vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
	tearDownHarness();
	vi.restoreAllMocks();
});

const phase = () => get(projectLoadingState).phase;
const openId = () => get(currentProject)?.metadata.id ?? null;

async function openClean(id: string) {
	await requestOpenProject(id);
	expect(openId()).toBe(id);
	expect(phase()).toBe('idle');
}

describe('opening', () => {
	it('opens a registered project at its remembered workspace, clean, with both paths', async () => {
		const { userPath, workingPath, row } = registerProject(h);
		h.rows.set('p1', { ...row, workspace: 'dubbing' });
		await openClean('p1');
		expect(h.gotos).toEqual(['/rezeru/p1/dubbing']);
		expect(get(isDirty)).toBe(false);
		expect([get(projectFilePath), get(appDataFilePath)]).toEqual([userPath, workingPath]);
		expect(h.events.find((e) => e.name === 'project.opened')?.props).toMatchObject({ cacheHit: false, wasSwitch: false });
	});

	it.each([
		['an unparsable file', '{', 'Fichier projet corrompu : ', 'project-file'],
		['a file without a structure', '{"metadata":{"version":"3.0.0"}}', 'Le fichier projet a une structure invalide', 'project-file'],
		['a newer format', JSON.stringify({ metadata: { version: '9.0.0' } }), 'Ce projet a été créé avec une version plus récente', 'project-file'],
		['a band length written as text', serialiseProject({ ...makeDoc({ id: 'bad' }), timeline: { ...makeDoc().timeline, totalDuration: 'long' as never } }), 'Le fichier projet a une structure invalide', 'project-file'],
		// The open document keeps its own id: "bad\u0000" would name project "bad"'s folders, "." every project's.
		['an id holding a NUL', serialiseProject(makeDoc({ id: 'bad\u0000' })), 'Identifiant de projet invalide dans le fichier : "bad\\u0000"', 'project-file'],
		['an id naming the parent folder', serialiseProject(makeDoc({ id: '.' })), 'Identifiant de projet invalide dans le fichier : "."', 'project-file']
	])('%s ends in an error, the file untouched and the open project open', async (_name, text, message, source) => {
		registerProject(h, { id: 'open' });
		await openClean('open');
		const { userPath } = registerProject(h, { id: 'bad', withWorkingCopy: false });
		h.rows.set('bad', { ...h.rows.get('bad')!, appDataPath: null });
		h.fs.put(userPath, text);
		await requestOpenProject('bad');
		const s = get(projectLoadingState);
		expect(s.phase).toBe('error');
		expect(s.phase === 'error' && s.message.startsWith(message)).toBe(true);
		expect(s.phase === 'error' && s.source).toBe(source);
		expect(openId()).toBe('open');
		expect(h.fs.text(userPath)).toBe(text);
	});

	it('a row that is gone ends in "Projet introuvable"', async () => {
		await requestOpenProject('nope');
		expect(get(projectLoadingState)).toMatchObject({ phase: 'error', message: 'Projet introuvable' });
	});
});

describe('switching away from a modified project', () => {
	it.each([
		['auto-persisted: saved silently, no question', true, 'none', 'p2', true],
		['answer "cancel": nothing changes', false, 'cancel', 'p1', false],
		['answer "discard": the other project opens', false, 'discard', 'p2', false]
	])('%s', async (_name, autoPersist, answer, finallyOpen, savedToFile) => {
		const first = registerProject(h, { id: 'p1' });
		registerProject(h, { id: 'p2' });
		await openClean('p1');
		addBookmark({ timecode: 1, timecodeString: '00:00:01:00', label: 'x' });
		projectAutoPersist.set(autoPersist);
		const opening = requestOpenProject('p2');
		await settle();
		if (answer !== 'none') {
			expect(get(projectLoadingState)).toMatchObject({ phase: 'confirming-discard', projectName: 'Épisode' });
			resolveDiscardConfirmation(answer as 'cancel' | 'discard');
		}
		await opening;
		expect(openId()).toBe(finallyOpen);
		expect(phase()).toBe('idle');
		expect(JSON.parse(h.fs.text(first.userPath)!).bookmarks.length).toBe(savedToFile ? 1 : 0);
		if (answer === 'cancel') expect(get(isDirty)).toBe(true);
	});
});

describe('a module holding the open project', () => {
	it.each([
		['holds it: the other project does not open and nothing is asked', [false], 'p1', false],
		['lets it go: the unsaved question follows', [true], 'p2', true],
		['a failing module does not hold it', ['throw'], 'p2', true],
		['the first refusal stops the others', [false, true], 'p1', false]
	] as const)('%s', async (_name, answers, finallyOpen, questioned) => {
		registerProject(h, { id: 'p1' });
		registerProject(h, { id: 'p2' });
		await openClean('p1');
		addBookmark({ timecode: 1, timecodeString: '00:00:01:00', label: 'x' });
		const asked: string[] = [];
		const offs = answers.map((a, i) =>
			registerProjectSwitchGuard(async (next) => {
				asked.push(`${i}:${next.to}`);
				if (a === 'throw') throw new Error('boom');
				return a;
			})
		);
		try {
			const opening = requestOpenProject('p2');
			await settle();
			expect(phase()).toBe(questioned ? 'confirming-discard' : 'idle');
			if (questioned) resolveDiscardConfirmation('discard');
			await opening;
			expect(openId()).toBe(finallyOpen);
			expect(asked).toEqual(answers[0] === false ? ['0:p2'] : answers.map((_, i) => `${i}:p2`));
		} finally {
			for (const off of offs) off();
		}
	});

	it('reopening the open project asks no module', async () => {
		registerProject(h, { id: 'p1' });
		await openClean('p1');
		const guard = vi.fn(() => false);
		const off = registerProjectSwitchGuard(guard);
		try {
			await openClean('p1');
			expect(guard).not.toHaveBeenCalled();
		} finally {
			off();
		}
	});
});

describe('missing user file', () => {
	it('offers the working copy and "restore" opens it marked as modified', async () => {
		const { userPath, workingPath } = registerProject(h);
		h.fs.files.delete(userPath);
		await requestOpenProject('p1');
		expect(get(projectLoadingState)).toMatchObject({ phase: 'missing-file', recordedPath: userPath, backupPath: workingPath, hasBackup: true });
		await resolveMissingFile('restore');
		expect(openId()).toBe('p1');
		expect(get(isDirty)).toBe(true);
		expect(h.notices.map((n) => n.message)).toContain('Projet restauré depuis la copie de secours. Ctrl+S pour réenregistrer.');
	});

	it('"relocate" opens the file found elsewhere without asking the open project\'s modules again', async () => {
		registerProject(h, { id: 'p1' });
		await openClean('p1');
		const { userPath } = registerProject(h, { id: 'p2' });
		const moved = '/moved/Épisode.rezeru';
		h.fs.put(moved, h.fs.text(userPath)!);
		h.fs.files.delete(userPath);
		const guard = vi.fn(async () => true);
		const off = registerProjectSwitchGuard(guard);
		try {
			await requestOpenProject('p2');
			expect(phase()).toBe('missing-file');
			await resolveMissingFile('relocate', { newPath: moved });
			expect(openId()).toBe('p2');
			expect(get(projectFilePath)).toBe(moved);
			expect(guard).toHaveBeenCalledTimes(1);
		} finally {
			off();
		}
	});
});

describe('recovery', () => {
	const HOURS = 3 * 3600_000;
	const other = () => makeDoc({ phrases: [phrase({ id: 'x1', startTime: 1, endTime: 2, text: 'Autre' } as never)] });

	it.each([
		['1.5 s newer, another phrase', 1_500, true, false],
		['3 s newer, same content but the save stamp', 3_000, false, false],
		['3 s newer, another phrase', 3_000, true, true]
	])('%s', async (_name, gap, differ, expected) => {
		const base = 10_000_000;
		const { userPath, workingPath, doc } = registerProject(h, { userMtime: base, workingMtime: base + gap });
		const working = differ ? other() : { ...doc, metadata: { ...doc.metadata, updatedAt: '2030-01-01T00:00:00.000Z' } };
		working.metadata.id = 'p1';
		h.fs.put(workingPath, serialiseProject(working), base + gap);
		expect((await detectRecoveryCandidate(userPath, workingPath)) !== null).toBe(expected);
	});

	it('a file registered hours after it was written is not offered for recovery', async () => {
		// The user's file in an older format, without the working-copy field, written hours ago.
		const old = makeDoc({ id: 'p9', version: '2.5.0', phrases: [phrase({ id: 'a', startTime: 1, endTime: 2 })] });
		const userPath = '/user/old.rezeru';
		h.fs.put(userPath, JSON.stringify(old, null, 2), 1_000);
		h.fs.clock = 1_000 + HOURS;
		const { loadProjectFromFile, createProjectFileFromData } = h.deps.files;
		const read = await loadProjectFromFile.call(h.deps.files, userPath);
		const workingPath = await createProjectFileFromData.call(h.deps.files, read.metadata.name, 'p9', read);
		expect(workingPath.startsWith(`${DATA}/projects/`)).toBe(true);
		expect(await detectRecoveryCandidate(userPath, workingPath)).toBeNull();
	});

	it('a working copy 3 s newer with another phrase asks, and "recover" opens it modified after backing the user file up', async () => {
		const base = 10_000_000;
		const { workingPath } = registerProject(h, { userMtime: base });
		const working = other();
		working.metadata.id = 'p1';
		h.fs.put(workingPath, serialiseProject(working), base + 3_000);
		await requestOpenProject('p1');
		expect(phase()).toBe('recovery');
		await resolveRecovery('recover');
		expect(get(currentProject)?.phrases.map((p) => p.id)).toEqual(['x1']);
		expect(get(isDirty)).toBe(true);
		expect([...h.fs.files.keys()].some((p) => p.startsWith(`${DATA}/backups/p1/`))).toBe(true);
	});
});

describe('restoring a backup in the editor', () => {
	const backupsOf = (id: string) => [...h.fs.files.keys()].filter((p) => p.startsWith(`${DATA}/backups/${id}/`));

	it('archives the state in memory, unsaved edits included, then opens the backup modified with a fresh history', async () => {
		registerProject(h);
		await openClean('p1');
		addBookmark({ timecode: 1, timecodeString: '00:00:01:00', label: 'gardé' });
		await h.deps.files.snapshotProjectOrThrow('p1', get(currentProject)!);
		const [kept] = backupsOf('p1');
		h.now.ms += 60_000;
		addBookmark({ timecode: 2, timecodeString: '00:00:02:00', label: 'non enregistré' });
		await restoreFromSnapshot(kept);
		expect(get(currentProject)?.bookmarks.map((b) => b.label)).toEqual(['gardé']);
		expect(get(isDirty)).toBe(true);
		const archived = backupsOf('p1').filter((p) => p !== kept);
		expect(archived).toHaveLength(1);
		expect(JSON.parse(h.fs.files.get(archived[0])!.text).bookmarks.map((b: { label: string }) => b.label)).toEqual(['gardé', 'non enregistré']);
	});

	it.each([
		['an unreadable file', 'not json', 'Cette version est illisible. Choisissez une autre version.'],
		["another project's backup", 'other', 'Cette sauvegarde appartient à un autre projet.']
	])('refuses %s and changes nothing', async (_what, content, message) => {
		registerProject(h);
		await openClean('p1');
		addBookmark({ timecode: 1, timecodeString: '00:00:01:00', label: 'x' });
		const before = get(currentProject);
		const path = `${DATA}/backups/p1/2026-03-01T10-00-00-000Z-1.rezeru`;
		h.fs.put(path, content === 'other' ? serialiseProject(makeDoc({ id: 'p2' })) : content);
		await expect(restoreFromSnapshot(path)).rejects.toThrow(message);
		expect(get(currentProject)).toBe(before);
		expect(backupsOf('p1')).toEqual([path]);
	});
});

describe('saving', () => {
	it('writes the working copy and the user file, then marks clean', async () => {
		const { userPath, workingPath } = registerProject(h);
		await openClean('p1');
		addBookmark({ timecode: 1, timecodeString: '00:00:01:00', label: 'x' });
		expect(await saveProject()).toBe(true);
		for (const path of [userPath, workingPath]) expect(JSON.parse(h.fs.text(path)!).bookmarks.length).toBe(1);
		expect(JSON.parse(h.fs.text(userPath)!).metadata.lastSavePath).toBe(userPath);
		expect(get(isDirty)).toBe(false);
		expect(h.events.map((e) => e.name)).toContain('project.saved');
	});

	it('an edit made while the file is being written keeps the project modified', async () => {
		registerProject(h);
		await openClean('p1');
		addBookmark({ timecode: 1, timecodeString: '00:00:01:00', label: 'x' });
		let edited = false;
		h.fs.hook = (op) => {
			if (op === 'writeText' && !edited) {
				edited = true;
				addBookmark({ timecode: 2, timecodeString: '00:00:02:00', label: 'y' });
			}
		};
		await saveProject();
		expect(get(isDirty)).toBe(true);
		expect(get(currentProject)?.bookmarks.length).toBe(2);
	});

	it('a project without a user file asks for a path; a cancelled dialog answers false and writes nothing', async () => {
		const doc = makeDoc({ id: 'n1' });
		loadProject(doc, { userPath: `${DATA}/projects/n1.rezeru`, workingCopyPath: `${DATA}/projects/n1.rezeru` });
		updateProjectMetadata({ description: 'x' });
		h.dialogPaths.push(null);
		expect(await saveProject()).toBe(false);
		expect(h.fs.files.size).toBe(0);
	});
});

describe('library', () => {
	it('renaming to blanks fails and changes nothing', async () => {
		const { row, userPath } = registerProject(h);
		const before = h.fs.text(userPath);
		await expect(renameProject(row, '   ')).rejects.toThrow('Le nom du projet ne peut pas être vide.');
		expect(h.fs.text(userPath)).toBe(before);
		expect(h.rows.get('p1')?.name).toBe('Épisode');
	});

	it('renaming rewrites only the name in both files', async () => {
		const { row, userPath, workingPath } = registerProject(h);
		await renameProject(row, '  Nouveau nom ');
		for (const path of [userPath, workingPath]) expect(JSON.parse(h.fs.text(path)!).metadata.name).toBe('Nouveau nom');
		expect(h.rows.get('p1')?.name).toBe('Nouveau nom');
	});

	it.each([
		['a working copy in the projects folder is deleted', `${DATA}/projects/p1_working.rezeru`, false],
		['a working-copy field holding the user file is kept', '/user/p1.rezeru', true]
	])('deleting: %s', async (_name, appDataPath, kept) => {
		const { row, userPath } = registerProject(h);
		h.fs.put(`${DATA}/backups/p1/2026-03-01T10-00-00-000Z-1.rezeru`, '{}');
		await deleteProjectCompletely({ ...row, appDataPath });
		expect(h.fs.files.has(userPath)).toBe(true);
		expect(h.fs.files.has(`${DATA}/projects/p1_working.rezeru`)).toBe(kept);
		expect([...h.fs.files.keys()].some((p) => p.includes('/backups/p1/'))).toBe(false);
		expect(h.rows.has('p1')).toBe(false);
		expect(h.commands.map((c) => c.command).sort()).toEqual(['delete_project_clips', 'delete_project_stems', 'delete_recordings_dir', 'delete_thumbnail', 'delete_waveform_cache']);
	});
});

describe('update install', () => {
	it('writes a modified project before the installer restarts the app, and nothing for a clean one', async () => {
		const { workingPath } = registerProject(h);
		await openClean('p1');
		const log: string[] = [];
		h.fs.hook = (op, path) => void (op === 'writeText' && log.push(`write ${path}`));
		mockIPC((cmd) => void log.push(cmd));
		updateStoreTesting.reset();
		setBeforeInstallHook(saveBeforeUpdateInstall);
		try {
			await installUpdate();
			expect(log).toEqual(['check_and_install_update']);
			log.length = 0;
			updateStoreTesting.reset();
			addBookmark({ timecode: 1, timecodeString: '00:00:01:00', label: 'x' });
			await installUpdate();
			expect(log).toEqual([`write ${workingPath}`, 'check_and_install_update']);
		} finally {
			setBeforeInstallHook(null);
			clearMocks();
		}
	});
});
