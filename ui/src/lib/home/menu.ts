// The entries of the home page's menus, shared by a drop-down and a context menu.
import type { Component } from 'svelte';

export type MenuEntry =
	| {
			kind: 'item';
			label: string;
			onSelect: () => void;
			disabled?: boolean;
			destructive?: boolean;
			badge?: string;
			title?: string;
			hint?: string;
			checked?: boolean;
			dot?: string;
			icon?: Component<any>;
			testid?: string;
	  }
	| { kind: 'separator' }
	| { kind: 'sub'; label: string; entries: MenuEntry[]; disabled?: boolean; testid?: string };

export const sep: MenuEntry = { kind: 'separator' };
