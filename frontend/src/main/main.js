// The main window's page: the shared module (log bridge and route state first), the
// start-up handshake that only this page takes part in, then the shell.
import { mount } from 'svelte';
import { startHandshake } from '$lib';
import AppShell from './AppShell.svelte';
import './main.css';

startHandshake();
mount(AppShell, { target: document.getElementById('app') });
