// The one list of backups the "Sauvegardes" view shows; it outlives the tab so that showing the
// view again for the same project does not read the folder again.
import { fileService } from '../../state/fileService';
import { BackupList } from './backupList.svelte';

export const backupList = new BackupList(() => fileService);
