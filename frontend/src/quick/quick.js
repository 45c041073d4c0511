// The quick-compare window's page. It loads the shared module (log bridge and route state)
// but takes no part in the start-up handshake: the pending route is the main page's.
import { mount } from 'svelte';
import '$lib';
import QuickCompare from './QuickCompare.svelte';

mount(QuickCompare, { target: document.getElementById('app') });
