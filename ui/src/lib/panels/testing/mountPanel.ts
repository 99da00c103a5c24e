// Mounts a panel component in the test document and finds its controls by their text or name.
import { flushSync, mount, unmount, type Component } from 'svelte';

export interface MountedPanel {
	host: HTMLElement;
	buttons(): HTMLButtonElement[];
	/** The button whose text or accessible name is `name`. */
	button(name: string): HTMLButtonElement;
	/** The panel's text with runs of white space as one space. */
	text(): string;
	destroy(): void;
}

export function mountPanel<P extends Record<string, unknown>>(component: Component<P>, props: P): MountedPanel {
	const host = document.createElement('div');
	document.body.appendChild(host);
	const app = mount(component, { target: host, props });
	flushSync();
	const buttons = () => [...host.querySelectorAll('button')];
	return {
		host,
		buttons,
		button: (name) => buttons().find((b) => b.textContent?.trim() === name || b.getAttribute('aria-label') === name) as HTMLButtonElement,
		text: () => host.textContent?.replace(/\s+/g, ' ') ?? '',
		destroy() {
			unmount(app);
			host.remove();
		}
	};
}

/** Lets awaited promises resolve and the panel redraw. */
export async function settle(rounds = 6): Promise<void> {
	for (let i = 0; i < rounds; i++) {
		await Promise.resolve();
		flushSync();
	}
}
