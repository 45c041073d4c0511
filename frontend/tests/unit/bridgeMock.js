// The native bridge of the pages in the unit tests that mount them, every function a mock:
//   vi.mock('$bridge', () => import('./bridgeMock.js'));
// then `await import('$bridge')` gives these, for a test to script and inspect.
import { vi } from 'vitest';

export const invoke = vi.fn();
export const listen = vi.fn();
export const openUrl = vi.fn();
export const emit = vi.fn();
export const startDragging = vi.fn();
