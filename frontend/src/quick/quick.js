// The quick-compare window's page. It loads the shared module (log bridge and route state)
// but takes no part in the start-up handshake: the pending route is the main page's.
import { mount } from 'svelte';
import '$lib';
import QuickWindow from './QuickWindow.svelte';

mount(QuickWindow, { target: document.getElementById('app') });
