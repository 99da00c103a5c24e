/** Desktop notifications; a desktop without a notification service simply shows nothing. */
import { invoke } from '../ipc';

export interface Notification {
	title: string;
	body?: string;
	icon?: string;
}

export async function sendNotification(notification: Notification | string): Promise<void> {
	const n = typeof notification === 'string' ? { title: notification } : notification;
	await invoke('plugin:notification|notify', { ...n });
}

export function isPermissionGranted(): Promise<boolean> {
	return invoke<boolean>('plugin:notification|is_permission_granted');
}

export function requestPermission(): Promise<'granted' | 'denied' | 'default'> {
	return invoke<'granted' | 'denied' | 'default'>('plugin:notification|request_permission');
}
