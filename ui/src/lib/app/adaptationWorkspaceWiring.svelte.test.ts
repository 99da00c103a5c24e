// The workspace joined to the adaptation's panels and dialogs as the editor mounts them: the
// header's menu and the start card open the dialogs by name, a created version becomes the one
// edited beside the VO, and the inspector's draft goes through the workspace.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { projectWithSpanish, sampleProject } from '../adaptation/fixtures/sample';
import { installWorkspace, openVersionDialog, type VersionDialog } from '../adaptation/workspace/current';
import { requestedDialog } from '../adaptation/workspace/places/dialogRequest';
import InspectorPlace from '../adaptation/workspace/places/InspectorPlace.svelte';
import WorkspaceDialogs from '../adaptation/workspace/WorkspaceDialogs.svelte';
import WorkspaceHeader from '../adaptation/workspace/WorkspaceHeader.svelte';
import { SOURCE_LANGUAGE } from '../adaptation/workspace/state';
import { AdaptationWorkspace } from '../adaptation/workspace/workspace';
import type { ProjectDocument } from '../document/types';
import { setStorePorts } from '../state/ports';
import { doc, labels, open } from '../state/testing';
import { registerWorkspacePlaces, workspaceDeps } from './adaptationWorkspaceWiring';

let ws: AdaptationWorkspace;
let mounted: Record<string, unknown>[] = [];

beforeEach(() => registerWorkspacePlaces());
afterEach(() => {
	for (const app of mounted) unmount(app);
	mounted = [];
	requestedDialog.set(null);
	installWorkspace(null);
	document.body.innerHTML = '';
});

/** Opens the project with a store-backed workspace reconciled on every change, as the app does. */
function start(project: ProjectDocument): void {
	open(project);
	ws = new AdaptationWorkspace(workspaceDeps(() => ws));
	installWorkspace(ws);
	setStorePorts({ adaptationWorkspace: { isActive: () => ws.isActive(), reconcile: (p) => ws.reconcile(p), reset: () => ws.reset() } });
	ws.reconcile(doc());
}

async function show(component: unknown, props: Record<string, unknown> = {}): Promise<void> {
	const target = document.body.appendChild(document.createElement('div'));
	mounted.push(mount(component as never, { target, props }));
	flushSync();
	await tick();
}

// The dialogs are loaded on first use; on a busy machine that load alone can take seconds.
const LOAD = { timeout: 15_000 };

const button = (label: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined;
const dialogTitle = () => document.querySelector('[role="dialog"] h2')?.textContent?.trim() ?? document.querySelector('[role="dialog"]')?.textContent ?? null;

function chooseOption(triggerLabel: string, option: string): void {
	const label = [...document.querySelectorAll('label')].find((l) => l.textContent === triggerLabel)!;
	(document.getElementById(label.htmlFor) as HTMLButtonElement).click();
	flushSync();
	([...document.querySelectorAll('li[role="option"]')].find((l) => l.textContent?.trim() === option) as HTMLElement).click();
	flushSync();
}

async function createVersion(language: string): Promise<void> {
	await vi.waitFor(() => expect(button('Créer la version')).toBeTruthy(), LOAD);
	chooseOption('Langue de l’adaptation', language);
	button('Créer la version')!.click();
	flushSync();
	await tick();
}

describe('the version dialogs in the workspace', { timeout: 30_000 }, () => {
	it('"Ajouter une version" from the header: the new version becomes the current one, beside the VO', async () => {
		start(projectWithSpanish());
		ws.chooseLanguage('es-v');
		ws.setCompare(true);
		await show(WorkspaceHeader);
		await show(WorkspaceDialogs);
		button('Versions')!.click();
		flushSync();
		button('Ajouter une version')!.click();
		flushSync();
		await createVersion('Anglais');
		const english = doc().adaptation!.versions.find((v) => v.language === 'en')!;
		expect(english.name).toBe('Adaptation en anglais');
		expect(ws.current()).toMatchObject({ active: true, compareSource: true, versionId: english.id });
		expect(labels().at(-1)).toBe('Créer une version');
		expect(document.querySelector('[data-testid="adaptation-version-name"]')?.textContent).toBe('Adaptation en anglais');
		// Closed, so that the next request opens it again.
		expect(get(requestedDialog)).toBeNull();
	});

	it('the start card’s first version opens beside the VO', async () => {
		start(sampleProject());
		await show(WorkspaceDialogs);
		expect(openVersionDialog('create')).toBe(true);
		await vi.waitFor(() => expect(document.body.textContent).toContain('Langue de la VO'), LOAD);
		chooseOption('Langue de la VO', 'Français');
		await createVersion('Espagnol');
		const [spanish] = doc().adaptation!.versions;
		expect(spanish.language).toBe('es');
		expect(ws.current()).toMatchObject({ active: true, compareSource: true, versionId: spanish.id });
	});

	it.each<[VersionDialog, string]>([
		['rename', 'Renommer la version'],
		['source-language', 'Langue de la VO'],
		['delete', 'Supprimer cette version ?'],
		['tracks', 'Pistes de la version'],
		['copy-options', 'Options de copie']
	])('"%s" opens "%s" for the current version', async (name, title) => {
		start(projectWithSpanish());
		ws.chooseLanguage('es-v');
		await show(WorkspaceDialogs);
		openVersionDialog(name);
		await vi.waitFor(() => expect(dialogTitle()).toContain(title), LOAD);
	});
});

describe('the inspector in the workspace', { timeout: 30_000 }, () => {
	it('types into the workspace’s draft, saved as one step when the language changes', async () => {
		start(projectWithSpanish());
		ws.chooseLanguage('es-v');
		ws.setCompare(true);
		ws.selectTarget(['es1']);
		await show(InspectorPlace, { ws, host: ws.panelHost() });
		const field = document.getElementById('adaptation-target') as HTMLTextAreaElement;
		field.value = 'Hola';
		field.dispatchEvent(new InputEvent('input', { bubbles: true }));
		flushSync();
		expect(ws.draftOf('es1')?.text).toBe('Hola');
		expect(ws.chooseLanguage(SOURCE_LANGUAGE)).toBe(true);
		expect(doc().adaptation!.versions[0].phrases.find((p) => p.id === 'es1')!.text).toBe('Hola');
		expect(labels().at(-1)).toBe('Modifier l’adaptation');
	});
});
