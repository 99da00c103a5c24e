// See https://svelte.dev/docs/kit/types#app.d.ts

/** The desktop host's script message handler (a WebKit handler with reply). */
interface VelmarisMessageHandler {
	postMessage(message: string): Promise<unknown>;
}

declare global {
	namespace App {
		// interface Error {}
		// interface Locals {}
		// interface PageData {}
		// interface PageState {}
		// interface Platform {}
	}

	interface Window {
		webkit?: {
			messageHandlers?: {
				velmaris?: VelmarisMessageHandler;
			};
		};
		/** Called by the desktop host for every event delivered to this window. */
		__velmaris_event?: (name: string, payloadJson?: string) => void;
	}
}

export {};
