// bridge placeholder
