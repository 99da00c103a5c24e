// Puts the band editing into the editor page's places. The time-shift display joins its place
// (`band-shift-hud`) once the page's "Décaler la rythmo" item calls `beginShift`/`endShift`;
// registering it earlier would show a menu item that does nothing.
import { registerEditorSlot } from '$lib/editor/slots';

registerEditorSlot('edit-layout', () => import('./EditLayout.svelte'));
registerEditorSlot('role-picker', () => import('./RolePickerDialog.svelte'));
