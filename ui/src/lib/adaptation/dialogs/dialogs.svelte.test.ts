import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { trackAt } from '../../document/fixtures/builders';
import { AdaptationError } from '../../document/errors';
import { setStorePorts } from '../../state/ports';
import { doc, labels, open } from '../../state/testing';
import { projectWithSpanish, sampleProject } from '../fixtures/sample';
import { storeAdaptationHost, type AdaptationHost } from '../panels/host';
import SearchableSelect from '../../components/SearchableSelect.svelte';
import AddVersionDialog from './AddVersionDialog.svelte';
import CopyOptionsDialog from './CopyOptionsDialog.svelte';
import DeleteVersionDialog from './DeleteVersionDialog.svelte';
import RenameVersionDialog from './RenameVersionDialog.svelte';
import SourceLanguageDialog from './SourceLanguageDialog.svelte';
import VersionTracksDialog from './VersionTracksDialog.svelte';
import VersionDialogs from './VersionDialogs.svelte';

let app: Record<string, unknown> | null = null;
afterEach(() => {
	if (app) unmount(app);
	app = null;
	document.body.innerHTML = '';
});

const host = (over: Partial<AdaptationHost> = {}): AdaptationHost => ({ ...storeAdaptationHost(() => 'es-v'), ...over });
const buttons = () => [...document.querySelectorAll('button')];
const button = (label: string) => buttons().find((b) => b.textContent?.trim() === label || b.getAttribute('aria-label') === label) as HTMLButtonElement;
const text = () => document.body.textContent ?? '';

async function show(component: unknown, props: Record<string, unknown>) {
	app = mount(component as never, { target: document.body, props: { open: true, ...props } });
	flushSync();
	await tick();
	flushSync();
}

function chooseOption(triggerLabel: string, option: string): void {
	const label = [...document.querySelectorAll('label')].find((l) => l.textContent === triggerLabel)!;
	(document.getElementById(label.htmlFor) as HTMLButtonElement).click();
	flushSync();
	const li = [...document.querySelectorAll('li[role="option"]')].find((l) => l.textContent?.trim() === option) as HTMLElement;
	li.click();
	flushSync();
}

const nameField = () => document.getElementById('av-name') as HTMLInputElement;

describe('"Ajouter une version"', () => {
	it('tells about older versions of Velmaris only for a project shared through the cloud, and only for its first version', async () => {
		try {
			open(sampleProject());
			setStorePorts({ collaboration: { isCloudProject: () => true } });
			await show(AddVersionDialog, { host: host() });
			expect(text()).toContain('Ce projet multilingue nécessitera Velmaris 1.7 ou une version plus récente pour être ouvert.');
			unmount(app!);
			open(projectWithSpanish());
			setStorePorts({ collaboration: { isCloudProject: () => true } });
			await show(AddVersionDialog, { host: host() });
			expect(text()).not.toContain('nécessitera Velmaris 1.7');
		} finally {
			setStorePorts({ collaboration: { isCloudProject: () => false } });
		}
	});

	it('creates a Spanish version named after its language, as one undo step, and makes it current', async () => {
		open(sampleProject());
		const created: string[] = [];
		await show(AddVersionDialog, { host: host(), onCreated: (id: string) => created.push(id) });
		// A project of this computer alone: the note about older versions would tell its user nothing.
		expect(text()).not.toContain('nécessitera Velmaris 1.7');
		expect(nameField().value).toBe('Version française');
		chooseOption('Langue de la VO', 'Français');
		chooseOption('Langue de l’adaptation', 'Espagnol');
		expect(nameField().value).toBe('Adaptation en espagnol');
		button('Créer la version').click();
		flushSync();
		const versions = doc().adaptation!.versions;
		expect(versions.map((v) => [v.language, v.name])).toEqual([['es', 'Adaptation en espagnol']]);
		expect(doc().adaptation!.sourceLanguage).toBe('fr');
		expect(created).toEqual([versions[0].id]);
		expect(labels().at(-1)).toBe('Créer une version');
	});

	it('asks no VO language for a second version and shows a refused name in the dialog', async () => {
		open(projectWithSpanish());
		await show(AddVersionDialog, { host: host() });
		expect(text()).not.toContain('Langue de la VO');
		chooseOption('Langue de l’adaptation', 'Espagnol');
		button('Créer la version').click();
		flushSync();
		expect(text()).toContain('Choisissez un nom distinct pour cette version.');
		expect(doc().adaptation!.versions).toHaveLength(1);
	});

	it('keeps the first VO language empty and the button off until one is chosen', async () => {
		open(sampleProject());
		await show(AddVersionDialog, { host: host() });
		expect(button('Créer la version').disabled).toBe(true);
	});

	it('refuses while the draft cannot be saved', async () => {
		open(projectWithSpanish());
		await show(AddVersionDialog, { host: host({ flushDraft: () => false }) });
		chooseOption('Langue de l’adaptation', 'Allemand');
		button('Créer la version').click();
		flushSync();
		expect(text()).toContain('Récupérez le brouillon avant de continuer.');
		expect(doc().adaptation!.versions).toHaveLength(1);
	});
});

describe('version dialogs', () => {
	it('renames the version as "Renommer une version", the button off while blank', async () => {
		open(projectWithSpanish());
		await show(RenameVersionDialog, { host: host(), versionId: 'es-v' });
		const field = document.getElementById('rv-name') as HTMLInputElement;
		expect(field.value).toBe('Adaptation en espagnol');
		field.value = '  ';
		field.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
		expect(button('Renommer').disabled).toBe(true);
		field.value = 'Doublage';
		field.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
		button('Renommer').click();
		flushSync();
		expect(doc().adaptation!.versions[0].name).toBe('Doublage');
		expect(labels().at(-1)).toBe('Renommer une version');
	});

	it('deletes the version and says what it holds', async () => {
		open(projectWithSpanish());
		const deleted: string[] = [];
		await show(DeleteVersionDialog, { host: host(), versionId: 'es-v', onDeleted: (id: string) => deleted.push(id) });
		expect(text()).toContain('Adaptation en espagnol contient 3 réplique(s). La VO sera conservée.');
		button('Supprimer la version').click();
		flushSync();
		expect(doc().adaptation!.versions).toEqual([]);
		expect(doc().phrases).toHaveLength(3);
		expect(deleted).toEqual(['es-v']);
		expect(labels().at(-1)).toBe('Supprimer une version');
	});

	it('shows an access refusal in the dialog and changes nothing', async () => {
		open(projectWithSpanish());
		setStorePorts({
			collaboration: {
				assertAdaptationAccess: () => {
					throw new AdaptationError('ACCESS_DENIED', 'Ce projet est en lecture seule.');
				}
			}
		});
		await show(DeleteVersionDialog, { host: host(), versionId: 'es-v' });
		button('Supprimer la version').click();
		flushSync();
		expect(text()).toContain('Ce projet est en lecture seule.');
		expect(doc().adaptation!.versions).toHaveLength(1);
	});
});

describe('"Pistes de la version"', () => {
	function withTracks(ids: number[]) {
		const p = projectWithSpanish();
		const v = p.adaptation!.versions[0];
		const tracks = ids.map((id) => trackAt(id));
		return open({ ...p, adaptation: { ...p.adaptation!, versions: [{ ...v, tracks, phrases: v.phrases.map((ph) => ({ ...ph, trackId: 0 })) }] } });
	}

	it('adds "Piste 4" with id 4 after tracks 0, 1 and 3', async () => {
		withTracks([0, 1, 3]);
		await show(VersionTracksDialog, { host: host(), versionId: 'es-v' });
		button('Ajouter une piste').click();
		flushSync();
		const tracks = doc().adaptation!.versions[0].tracks;
		expect(tracks.map((t) => [t.id, t.name])).toEqual([
			[0, 'Piste 1'],
			[1, 'Piste 2'],
			[3, 'Piste 4'],
			[4, 'Piste 4']
		]);
		expect(labels().at(-1)).toBe('Modifier les pistes de la version');
	});

	it('offers deletion only of an empty track, never the last one', async () => {
		withTracks([0, 1]);
		await show(VersionTracksDialog, { host: host(), versionId: 'es-v' });
		const names = doc().adaptation!.versions[0].tracks.map((t) => t.name);
		expect(button(`Supprimer ${names[0]}`).disabled).toBe(true);
		expect(button(`Supprimer ${names[1]}`).disabled).toBe(false);
		button(`Supprimer ${names[1]}`).click();
		flushSync();
		expect(doc().adaptation!.versions[0].tracks.map((t) => t.id)).toEqual([0]);
		expect(button(`Supprimer ${names[0]}`).disabled).toBe(true);
	});

	it('locks a track and renames it as the user named it', async () => {
		withTracks([0]);
		await show(VersionTracksDialog, { host: host(), versionId: 'es-v' });
		const name = doc().adaptation!.versions[0].tracks[0].name;
		button(`Verrouiller ${name}`).click();
		flushSync();
		expect(doc().adaptation!.versions[0].tracks[0].isLocked).toBe(true);
		const field = document.querySelector(`input[aria-label="Nom de ${name}"]`) as HTMLInputElement;
		field.value = 'Dialogues';
		field.dispatchEvent(new Event('change', { bubbles: true }));
		flushSync();
		expect(doc().adaptation!.versions[0].tracks[0]).toMatchObject({ name: 'Dialogues', nameIsCustom: true, isLocked: true });
	});
});

describe('languages typed by hand', () => {
	const codeField = () => document.querySelector('input[placeholder="Par exemple : fr-CA, uk, hi"]') as HTMLInputElement;
	const typeCode = (code: string) => {
		codeField().value = code;
		codeField().dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
	};

	it.each([
		['fr-ca', 'fr-CA', null],
		['pas une langue !', null, 'Indiquez une langue valide.']
	])('"Autre langue…" with %j', async (code, language, error) => {
		open(projectWithSpanish());
		await show(AddVersionDialog, { host: host() });
		chooseOption('Langue de l’adaptation', 'Autre langue…');
		expect(text()).toContain('Code de langue · Langue de l’adaptation');
		expect(text()).toContain('Vous pouvez préciser une variante régionale, comme fr-CA pour le français canadien.');
		expect(button('Créer la version').disabled).toBe(true);
		typeCode(code);
		expect(nameField().value).toBe('Version française');
		button('Créer la version').click();
		flushSync();
		const versions = doc().adaptation!.versions;
		if (language) expect(versions.at(-1)?.language).toBe(language);
		else {
			expect(text()).toContain(error);
			expect(versions).toHaveLength(1);
		}
	});

	it('sets the VO language as "Modifier la langue de la VO"', async () => {
		open(projectWithSpanish());
		await show(SourceLanguageDialog, { host: host() });
		expect(text()).toContain('Indiquez la langue de votre version originale.');
		chooseOption('Langue de la VO', 'Anglais');
		button('Enregistrer la langue').click();
		flushSync();
		expect(doc().adaptation!.sourceLanguage).toBe('en');
		expect(labels().at(-1)).toBe('Modifier la langue de la VO');
	});
});

describe('choice lists', () => {
	it('says so when a list has no option at all, and when nothing matches', async () => {
		await show(SearchableSelect, { options: [], label: 'Lier une source' });
		(document.querySelector('.ss-trigger') as HTMLButtonElement).click();
		flushSync();
		expect(document.querySelector('.ss-empty')?.textContent).toBe('Aucun choix disponible');
		unmount(app!);
		await show(SearchableSelect, { options: [{ value: '', label: 'Sans rôle' }], label: 'Rôle', value: 'x' });
		expect(document.querySelector('.ss-trigger')?.textContent).toContain('Choisir…');
		(document.querySelector('.ss-trigger') as HTMLButtonElement).click();
		flushSync();
		const search = document.querySelector('.ss-search') as HTMLInputElement;
		search.value = 'zz';
		search.dispatchEvent(new Event('input', { bubbles: true }));
		flushSync();
		expect(document.querySelector('.ss-empty')?.textContent).toBe('Aucun résultat');
	});

	it('lets the empty-string option be chosen like any other', async () => {
		const chosen: string[] = [];
		await show(SearchableSelect, { options: [{ value: '', label: 'Sans rôle' }, { value: 'a', label: 'Ana' }], label: 'Rôle', value: 'a', onValueChange: (v: string) => chosen.push(v) });
		(document.querySelector('.ss-trigger') as HTMLButtonElement).click();
		flushSync();
		([...document.querySelectorAll('li[role="option"]')][0] as HTMLElement).click();
		flushSync();
		expect(chosen).toEqual(['']);
		expect(document.querySelector('.ss-trigger')?.textContent).toContain('Sans rôle');
	});
});

describe('"Options de copie"', () => {
	it.each([
		[false, false],
		[true, true]
	])('with the VO band focused: %s', async (sourceFocused, disabled) => {
		await show(CopyOptionsDialog, { sourceFocused });
		const triggers = [...document.querySelectorAll('.ss-trigger')] as HTMLButtonElement[];
		expect(triggers.map((t) => t.disabled)).toEqual([disabled, disabled]);
		expect(triggers.map((t) => t.textContent?.trim())).toEqual(['Version originale', 'Une ligne par réplique']);
		expect(text()).toContain('Le texte simple place une réplique par ligne. Le texte identifié conserve leurs références.');
	});
});

describe('the version dialogs together', () => {
	it('opens the one asked for and reports its closing', async () => {
		open(projectWithSpanish());
		let dialog: string | null = 'rename';
		app = mount(VersionDialogs, {
			target: document.body,
			props: {
				host: host(),
				versionId: 'es-v',
				get dialog() {
					return dialog as 'rename' | null;
				},
				set dialog(v) {
					dialog = v;
				}
			}
		});
		flushSync();
		await tick();
		expect(text()).toContain('Renommer la version');
		expect(text()).not.toContain('Supprimer cette version ?');
		button('Annuler').click();
		flushSync();
		await tick();
		expect(dialog).toBeNull();
	});
});
