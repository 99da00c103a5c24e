// Where the services record analytics events. The analytics queue installs itself here when it
// is loaded, so that the preferences, shortcuts and notices need not import it (and its start
// in the main window) to record an event; before that, events go nowhere, as they would before
// the queue starts.
export type EventSink = (name: string, props?: Record<string, unknown>) => void;

let sink: EventSink = () => {};

export function recordEvent(name: string, props: Record<string, unknown> = {}): void {
	try {
		sink(name, props);
	} catch {
		// Recording never fails its caller.
	}
}

export function setEventSink(next: EventSink): void {
	sink = next;
}
