import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { role } from '../document/fixtures/builders';
import PdfReview from './PdfReview.svelte';
import { attachRoleTargets } from './drafts';
import type { DialogueDraft } from './pdfSheet';

let mounted: Record<string, unknown> | null = null;
afterEach(() => {
	if (mounted) unmount(mounted);
	mounted = null;
	document.body.innerHTML = '';
});

function draft(): DialogueDraft {
	const rows = Array.from({ length: 25 }, (_, i) => ({
		id: `pdf-row-${i + 1}`,
		page: 1,
		sourceNumber: String(i + 1),
		start: `00:00:${String(i).padStart(2, '0')},000`,
		end: `00:00:${String(i).padStart(2, '0')},500`,
		roleId: i < 22 ? 'pdf-role-1' : 'pdf-role-2',
		text: i === 24 ? '' : `Ligne ${i + 1}`,
		included: i !== 24,
		warnings: []
	}));
	return {
		pageCount: 2,
		roles: [
			{ id: 'pdf-role-1', name: 'Marc', color: '#FF0000', warnings: [] },
			{ id: 'pdf-role-2', name: 'Léa', color: '#00FF00', warnings: ['Couleur proposée : aucune couleur de rôle détectée.'] }
		],
		rows,
		warnings: ['Page 2 : colonnes déduites de leur position. Vérifiez les rôles et les dialogues.']
	};
}

const text = (sel: string) => document.querySelector(sel)?.textContent?.replace(/\s+/g, ' ').trim();
const rowCount = () => document.querySelectorAll('[data-testid="pdf-phrase-row"]').length;

describe('PDF review', () => {
	it('pages the rows, filters by role and to-check, and excludes a role', () => {
		const props = $state({ draft: attachRoleTargets(draft(), [role({ id: 'p1', name: 'marc' })]), projectRoles: [role({ id: 'p1', name: 'marc', color: '#123456' })] });
		mounted = mount(PdfReview, { target: document.body, props });
		flushSync();
		expect(text('.summary')).toBe('24 répliques sélectionnées sur 25 2 rôles 2 pages PDF');
		expect(document.body.textContent).toContain('Page 2 : colonnes déduites');
		expect(rowCount()).toBe(20);
		expect(text('.pager span')).toBe('1 / 2');

		// The associated role shows the project role's name; its card offers the project roles.
		const cards = [...document.querySelectorAll('[data-testid="pdf-role-card"]')];
		expect(cards[0].querySelector('.name')?.textContent?.replace(/\s+/g, ' ').trim()).toBe('marc 22');

		const toCheck = [...document.querySelectorAll<HTMLInputElement>('.check input')][0];
		toCheck.click();
		flushSync();
		expect(rowCount()).toBe(1);
		expect(document.body.textContent).toContain('Dialogue vide.');
		toCheck.click();
		flushSync();

		// Clicking a role's name isolates its rows; its checkbox excludes them.
		cards[1].querySelector<HTMLButtonElement>('.name')!.click();
		flushSync();
		expect(rowCount()).toBe(3);
		cards[1].querySelector<HTMLInputElement>('header input')!.click();
		flushSync();
		expect(props.draft.roles[1].enabled).toBe(false);
		expect(text('.summary')).toBe('22 répliques sélectionnées sur 25 2 rôles 2 pages PDF');
		expect(document.body.textContent).toContain('Répliques de ce rôle exclues de l’import.');
		expect([...document.querySelectorAll<HTMLInputElement>('[data-testid="pdf-phrase-row"] .include input')].every((b) => b.disabled)).toBe(true);
		// Mounting the review and its role cards several times over is slow on a busy machine.
	}, 20_000);
});

describe('PDF role card colour', () => {
	it("sets a created role's colour through the shared colour picker", async () => {
		const props = $state({ draft: attachRoleTargets(draft(), []), projectRoles: [] });
		mounted = mount(PdfReview, { target: document.body, props });
		flushSync();
		const card = document.querySelectorAll('[data-testid="pdf-role-card"]')[1];
		expect(card.querySelector('input[type="color"]')).toBeNull();
		card.querySelector<HTMLButtonElement>('[data-testid="color-picker-trigger"]')!.click();
		flushSync();
		await new Promise((r) => setTimeout(r, 0));
		flushSync();
		document.querySelector<HTMLButtonElement>('[aria-label="Couleur prédéfinie #ef4444"]')!.click();
		flushSync();
		expect(props.draft.roles[1].color).toBe('#ef4444');
		expect(props.draft.roles[0].color).toBe('#FF0000');
	});
});
