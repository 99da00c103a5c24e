/** Native file choosers and message boxes, through the host's dialog plug-in. */
import { invoke } from '../ipc';

export interface FileFilter {
	name: string;
	extensions: string[];
}

export interface OpenOptions {
	title?: string;
	defaultPath?: string;
	filters?: FileFilter[];
}

export interface SaveOptions extends OpenOptions {}

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageOptions {
	title?: string;
	kind?: MessageKind;
	okLabel?: string;
	cancelLabel?: string;
}

/** One file; null when the user cancels. */
export function openFile(options: OpenOptions = {}): Promise<string | null> {
	return invoke<string | null>('plugin:dialog|open', { options: { ...options, multiple: false } });
}

/** Several files; an empty list when the user cancels. */
export async function openFiles(options: OpenOptions = {}): Promise<string[]> {
	const picked = await invoke<string[] | string | null>('plugin:dialog|open', { options: { ...options, multiple: true } });
	if (picked === null) return [];
	return Array.isArray(picked) ? picked : [picked];
}

export function pickFolder(options: Omit<OpenOptions, 'filters'> = {}): Promise<string | null> {
	return invoke<string | null>('plugin:dialog|open', { options: { ...options, directory: true } });
}

/** The path to save to (`defaultPath` may carry the proposed name); null when cancelled. */
export function saveFile(options: SaveOptions = {}): Promise<string | null> {
	return invoke<string | null>('plugin:dialog|save', { options });
}

export async function message(text: string, options: MessageOptions = {}): Promise<void> {
	await invoke('plugin:dialog|message', { message: text, ...options, buttons: 'Ok' });
}

/** Yes / No question: true for yes. */
export async function ask(text: string, options: MessageOptions = {}): Promise<boolean> {
	return (await invoke<string>('plugin:dialog|message', { message: text, ...options, buttons: 'YesNo' })) === 'Yes';
}

/** OK / Cancel confirmation: true for OK. */
export async function confirm(text: string, options: MessageOptions = {}): Promise<boolean> {
	return (await invoke<string>('plugin:dialog|message', { message: text, ...options, buttons: 'OkCancel' })) === 'Ok';
}
