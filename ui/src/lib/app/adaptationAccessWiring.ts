// Every adaptation commit of the store asks the adaptation's own access rule, and every project
// shown is noted by the multilingual rule, which remembers it for the session.
import { assertAdaptationAccess, isMultilingualProject } from '../adaptation/access';
import { setStorePorts } from '../state/ports';
import { currentProject } from '../state/projectStores';

export function connectAdaptationAccess(): void {
	setStorePorts({ collaboration: { assertAdaptationAccess } });
	currentProject.subscribe((doc) => void isMultilingualProject(doc));
}
