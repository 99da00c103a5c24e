// Every adaptation commit of the store asks the adaptation's own access rule.
import { assertAdaptationAccess } from '../adaptation/access';
import { setStorePorts } from '../state/ports';

export function connectAdaptationAccess(): void {
	setStorePorts({ collaboration: { assertAdaptationAccess } });
}
