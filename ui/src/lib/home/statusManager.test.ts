import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { clearMocks, mockIPC } from '../testing/ipc-mock';
import { appPreferences, testing as preferencesTesting } from '../state/preferences';
import StatusManagerDialog from './components/StatusManagerDialog.svelte';

let dialog: ReturnType<typeof mount>;
const settle = async () => {
	for (let i = 0; i < 10; i++) {
		await new Promise((r) => setTimeout(r, 0));
		flushSync();
	}
};
const q = <T extends Element>(sel: string) => document.querySelector<T>(sel);

beforeEach(() => {
	preferencesTesting.reset();
	preferencesTesting.setDeps({ clearStatus: async () => 3 });
	mockIPC((cmd) => {
		if (cmd === 'plugin:sql|load') return 'sqlite:projects.db';
		if (cmd === 'plugin:sql|select')
			return ['u-etape', 'u-etape', 'u-etape', null].map((status, i) => ({
				id: `p${i}`,
				name: `P${i}`,
				path: `/p/${i}`,
				last_opened: new Date(0).toISOString(),
				status,
				type: 'br',
				created_at: '',
				updated_at: ''
			}));
		return null;
	});
	dialog = mount(StatusManagerDialog, { target: document.body, props: { open: true } });
});
afterEach(() => {
	unmount(dialog);
	clearMocks();
});

describe('status manager', () => {
	it('a renamed built-in status offers its reset; the first row cannot move up nor the last down', async () => {
		await settle();
		const field = q<HTMLInputElement>('input[aria-label="Nom du statut En préparation"]')!;
		expect(q('button[aria-label="Rétablir l\'apparence d\'origine de En préparation"]')).toBeNull();
		field.value = 'Préparation';
		field.dispatchEvent(new Event('input', { bubbles: true }));
		field.dispatchEvent(new FocusEvent('blur'));
		await settle();
		expect(q('button[aria-label="Rétablir l\'apparence d\'origine de Préparation"]')).not.toBeNull();
		expect(q<HTMLButtonElement>('button[aria-label="Monter le statut Préparation"]')!.disabled).toBe(true);
		expect(q<HTMLButtonElement>('button[aria-label="Descendre le statut Terminé"]')!.disabled).toBe(true);
		q<HTMLButtonElement>('button[aria-label="Rétablir l\'apparence d\'origine de Préparation"]')!.click();
		await settle();
		expect(q('input[aria-label="Nom du statut En préparation"]')).not.toBeNull();
	});

	it.each([
		{ what: 'a new colour recolours the status', preset: '#ef4444', override: '#ef4444' },
		{ what: 'the colour it already has writes nothing', preset: '#4ade80', override: undefined }
	])('the colour picker of "En cours": $what', async ({ preset, override }) => {
		await settle();
		q<HTMLButtonElement>('button[aria-label="Couleur du statut En cours"]')!.click();
		await settle();
		const swatch = q<HTMLButtonElement>(`[aria-label="Couleur prédéfinie ${preset}"]`);
		// The catalogue colour is not among the presets: the panel's hex field takes it then.
		if (swatch) swatch.click();
		else {
			const field = q<HTMLInputElement>('[aria-label="Code hexadécimal de la couleur"]')!;
			field.value = preset;
			field.dispatchEvent(new Event('input', { bubbles: true }));
			field.dispatchEvent(new Event('change', { bubbles: true }));
		}
		await settle();
		let prefs!: { statusOverrides: Record<string, { color?: string }> };
		appPreferences.subscribe((p) => (prefs = p))();
		expect(prefs.statusOverrides.doublage?.color).toBe(override);
		expect(!!q('button[aria-label="Rétablir l\'apparence d\'origine de En cours"]')).toBe(override !== undefined);
	});

	it('deleting a custom status used by three projects says they return to the default status', async () => {
		appPreferences.update((p) => ({ ...p, customStatuses: [{ key: 'u-etape', label: 'Étape', color: '#123456', order: 100 }] }));
		await settle();
		q<HTMLButtonElement>('button[aria-label="Supprimer le statut Étape"]')!.click();
		await settle();
		expect((q('[data-testid="status-delete-text"]')?.textContent ?? '').replace(/\s+/g, ' ')).toBe(
			'Le statut Étape sera définitivement supprimé. 3 projets repasseront au statut « En préparation ».'
		);
	});
});
