// Fonts offered for roles: the built-in list first, then the machine's families (asked once to
// the back end, the answer shared by every picker).
import { get, writable } from 'svelte/store';
import { invoke } from '../../ipc';

export interface BuiltInFont {
	value: string;
	label: string;
	category: 'Sans-serif' | 'Serif' | 'Monospace' | 'Condensed';
}

const BUILT_IN_FONTS: readonly BuiltInFont[] = [
	{ value: 'Arial, Helvetica, sans-serif', label: 'Arial', category: 'Sans-serif' },
	{ value: 'Helvetica Neue, Helvetica, sans-serif', label: 'Helvetica', category: 'Sans-serif' },
	{ value: 'Verdana, Geneva, sans-serif', label: 'Verdana', category: 'Sans-serif' },
	{ value: 'Tahoma, Geneva, sans-serif', label: 'Tahoma', category: 'Sans-serif' },
	{ value: "'Trebuchet MS', Helvetica, sans-serif", label: 'Trebuchet MS', category: 'Sans-serif' },
	{ value: "Futura, 'Century Gothic', sans-serif", label: 'Futura', category: 'Sans-serif' },
	{ value: "Georgia, 'Times New Roman', serif", label: 'Georgia', category: 'Serif' },
	{ value: "'Times New Roman', Times, serif", label: 'Times New Roman', category: 'Serif' },
	{ value: "Palatino, 'Palatino Linotype', serif", label: 'Palatino', category: 'Serif' },
	{ value: "Garamond, 'EB Garamond', serif", label: 'Garamond', category: 'Serif' },
	{ value: "'Courier New', Courier, monospace", label: 'Courier New', category: 'Monospace' },
	{ value: "Menlo, Monaco, 'Courier New', monospace", label: 'Menlo', category: 'Monospace' },
	{ value: "Consolas, 'Courier New', monospace", label: 'Consolas', category: 'Monospace' },
	{ value: "'Arial Narrow', Arial, sans-serif", label: 'Arial Narrow', category: 'Condensed' },
	{ value: 'Impact, Haettenschweiler, sans-serif', label: 'Impact', category: 'Condensed' },
	{ value: "'Franklin Gothic Medium', sans-serif", label: 'Franklin Gothic', category: 'Condensed' }
];

export const DEFAULT_ROLE_FONT = 'Arial, Helvetica, sans-serif';

export const systemFontValue = (family: string): string => `'${family.replace(/'/g, "\\'")}', sans-serif`;

/** The built-in label of a value, else its first family without quotes. */
export function fontDisplayName(value: string): string {
	const builtIn = BUILT_IN_FONTS.find((f) => f.value === value);
	if (builtIn) return builtIn.label;
	const first = (value ?? '').split(',')[0]?.trim() ?? '';
	return first.replace(/^['"]|['"]$/g, '').replace(/\\'/g, "'");
}

const fold = (s: string) => s.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();

function fontMatches(name: string, search: string): boolean {
	const q = fold(search.trim());
	return !q || fold(name).includes(q);
}

export function fontLists(search: string, families: readonly string[]): { suggested: BuiltInFont[]; system: string[] } {
	const builtInLabels = new Set(BUILT_IN_FONTS.map((f) => f.label.toLowerCase()));
	return {
		suggested: BUILT_IN_FONTS.filter((f) => fontMatches(f.label, search)),
		system: families.filter((f) => !builtInLabels.has(f.toLowerCase()) && fontMatches(f, search))
	};
}

export type SystemFontsStatus = 'idle' | 'loading' | 'ready' | 'error';
export const systemFonts = writable<{ families: string[]; status: SystemFontsStatus }>({ families: [], status: 'idle' });

let loading: Promise<void> | null = null;

/** Loads the machine's families unless they are there; concurrent calls share one request. */
export function loadSystemFonts(): Promise<void> {
	if (get(systemFonts).status === 'ready') return Promise.resolve();
	if (loading) return loading;
	systemFonts.update((s) => ({ ...s, status: 'loading' }));
	loading = invoke<string[]>('list_system_fonts')
		.then((families) => systemFonts.set({ families: Array.isArray(families) ? families.filter((f) => typeof f === 'string') : [], status: 'ready' }))
		.catch((err) => {
			console.warn('[panels] system fonts:', err);
			systemFonts.set({ families: [], status: 'error' });
		})
		.finally(() => {
			loading = null;
		});
	return loading;
}
