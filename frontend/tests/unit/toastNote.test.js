// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import ToastNote from '../../src/lib/components/ToastNote.svelte';

describe('ToastNote', () => {
  let target;
  let note;

  beforeEach(() => {
    vi.useFakeTimers();
    target = document.createElement('div');
    document.body.append(target);
    note = mount(ToastNote, { target });
  });
  afterEach(() => {
    unmount(note);
    target.remove();
    vi.useRealTimers();
  });

  const shown = () => {
    flushSync();
    const el = target.querySelectorAll('.toast-note');
    return el.length === 0 ? null : [...el].map((e) => e.textContent).join('|');
  };

  it('draws nothing until shown, then hides after 2,200 ms', () => {
    expect(shown()).toBeNull();
    note.show('Added to your watch list');
    expect(shown()).toBe('Added to your watch list');
    vi.advanceTimersByTime(2199);
    expect(shown()).toBe('Added to your watch list');
    vi.advanceTimersByTime(1);
    expect(shown()).toBeNull();
  });

  it('gives a newer note its whole duration', () => {
    note.show('a');
    vi.advanceTimersByTime(1000);
    note.show('b');
    expect(shown()).toBe('b');
    vi.advanceTimersByTime(2199);
    expect(shown()).toBe('b');
    vi.advanceTimersByTime(1);
    expect(shown()).toBeNull();
  });

  it('takes a duration of its own', () => {
    note.show('saved', 500);
    vi.advanceTimersByTime(499);
    expect(shown()).toBe('saved');
    vi.advanceTimersByTime(1);
    expect(shown()).toBeNull();
  });
});
