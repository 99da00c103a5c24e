// The application-readiness gate: opened once the initial loads of the root layout have
// settled (successfully or not). Project openings wait on it before swapping a project in.
let open!: () => void;
export const appReady: Promise<void> = new Promise((resolve) => (open = resolve));
export const openAppReadiness = (): void => open();
