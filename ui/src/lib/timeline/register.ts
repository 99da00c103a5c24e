// Puts the band editing into the editor page's places.
import { registerEditorSlot } from '$lib/editor/slots';

registerEditorSlot('edit-layout', () => import('./EditLayout.svelte'));
registerEditorSlot('band-shift-hud', () => import('./ShiftHud.svelte'));
registerEditorSlot('role-picker', () => import('./RolePickerDialog.svelte'));
