<?php
// Every target that is neither a script nor a file: the chosen answer.
require __DIR__ . '/serve.php';
